#pragma once
// Launch Services: the system's register of applications and of the URL
// schemes they open. The background process registers its own bundle and
// asks whether some application opens a URL.
//
// This machine has no such register. Its stand-in records registrations,
// answers them with a status it is told (0, success, unless told
// otherwise), and knows only the schemes it is told some application
// handles; at first none, as on a machine where the full application was
// never installed.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_platform::launch_services {

class LaunchServices {
 public:
  virtual ~LaunchServices() = default;
  // Registers the bundle at the file URL `bundle_url` (LSRegisterURL);
  // `update` asks to refresh an existing registration. 0 or an error status.
  virtual int register_url(std::string_view bundle_url, bool update) = 0;
  // The URL of the application that opens `url`; none when `url` is not a
  // URL or no application registered its scheme.
  [[nodiscard]] virtual std::optional<std::string> application_for_url(std::string_view url) = 0;
};

class RecordingLaunchServices final : public LaunchServices {
 public:
  struct Registration {
    std::string bundle_url;
    bool update = false;
    friend bool operator==(const Registration&, const Registration&) = default;
  };

  int register_url(std::string_view bundle_url, bool update) override;
  [[nodiscard]] std::optional<std::string> application_for_url(std::string_view url) override;

  void answer_registrations_with(int status);
  // `application_url` opens URLs of `scheme` (compared without case); an
  // application of none forgets the scheme.
  void set_scheme_handler(std::string_view scheme, std::optional<std::string> application_url);

  [[nodiscard]] std::vector<Registration> registrations() const;

 private:
  mutable std::mutex mutex_;
  int status_ = 0;
  std::vector<Registration> registrations_;
  std::map<std::string, std::string, std::less<>> handlers_;
};

// The scheme of `url` ("quorvel" for "quorvel://x"), lower-cased; none when
// the text is no absolute URL: a scheme of a letter and then letters,
// digits, "+", "-" or ".", a ":", and no blank or control character.
[[nodiscard]] std::optional<std::string> url_scheme(std::string_view url);

// The process's register (the stand-in, here).
[[nodiscard]] RecordingLaunchServices& process_launch_services();

}  // namespace qv_platform::launch_services
