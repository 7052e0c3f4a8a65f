/*
 * Hands a profile text to the platform in two steps: a check that may allocate, then a call that
 * does not. The one-call forms chain these steps and turn a refusal into an Error, and they stop
 * before the platform is reached if building or checking fails.
 */
#include "qv_sandbox_macos/apply.hpp"

#include "qv_base/utf8.hpp"

namespace qv_sandbox_macos::macos {

std::expected<PreparedProfile, Error> prepare_profile(std::string text) {
  // The platform receives a C string, which ends at the first NUL, so any rules after it would be
  // silently dropped.
  if (text.find('\0') != std::string::npos)
    return std::unexpected(Error::invalid_profile());
  return PreparedProfile(std::move(text));
}

const char* apply_prepared(const PreparedProfile& profile,
                           const qv_platform::sandbox::SandboxInitCall& init) noexcept {
  const char* refusal = nullptr;
  if (init.sandbox_init(profile.text().c_str(), 0, &refusal) == 0)
    return nullptr;
  return refusal != nullptr ? refusal : kUnknownSandboxError;
}

std::expected<void, Error> apply_profile(std::string_view profile,
                                         const qv_platform::sandbox::SandboxInitCall& init) {
  auto prepared = prepare_profile(std::string(profile));
  if (!prepared)
    return std::unexpected(prepared.error());
  // Copying the refusal into an Error allocates, so a child between fork and exec must call
  // apply_prepared directly.
  if (const char* refusal = apply_prepared(*prepared, init))
    return std::unexpected(Error::sandbox_init(qv_base::utf8_lossy(refusal)));
  return {};
}

std::expected<void, Error> apply_builder(const SbplBuilder& options,
                                         const qv_platform::sandbox::SandboxInitCall& init) {
  auto profile = options.build();
  if (!profile)
    return std::unexpected(profile.error());
  return apply_profile(*profile, init);
}

}  // namespace qv_sandbox_macos::macos
