// The sweep's rows for launches and elevated runs: a child enters its root
// only through the checked directory; it enters its working directory, runs
// its program and connects its session only with the peer's own rights.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "peer_launch_requests.hpp"
#include "peer_path_sweep.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/pipe.hpp"

// A namespace of its own: the test files are compiled in batches, whose
// file-local names must not meet.
namespace qv_fs_snapshots_daemon::peer_testing::path_sweep::launches {
namespace {

// The reply to `frames` sent in turn as nobody, each on its connection; the
// last of them passes standard descriptors with a pipe as standard output,
// which is read to its end (the child's, or the daemon's refusal) and
// shown after the reply.
std::string launched_with_output(const Ask& ask, const std::vector<std::string>& frames) {
  // Frames before the last are sent for their effect and their replies dropped, so a failure there
  // shows only in the answer to the last one. With a single frame the loop does not run. The list
  // must hold at least one frame, since back() is taken from it below.
  for (std::size_t index = 0; index + 1 < frames.size(); ++index)
    (void)round_trip(ask.socket, frames[index]);
  qv_testkit::Pipe output = qv_testkit::make_pipe();
  const qv_base::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  // The order is standard input, output, error, and the count must match the fd_count of 3 that
  // launch_of and run_of declare. Standard error goes to /dev/null, so what a child complains
  // about there never appears in the outcome.
  const int streams[] = {null.get(), output.write_end.get(), null.get()};
  const qv_base::UniqueFd connection = send_with_descriptors(ask.socket, frames.back(), streams);
  // This process must drop its own write end before reading. Otherwise the pipe would never report
  // its end after the child exits, and the loop below would finish only when kPatience ran out.
  output.write_end.reset();
  if (!connection.valid())
    return "<send>";
  const std::string outcome = outcome_of(read_reply(connection.get()));
  std::string written;
  std::array<char, 4096> chunk{};
  // The loop ends at end of file, on a read error, or when nothing arrives for kPatience; each
  // wait starts that time afresh. The order of the two conditions matters, because count is set
  // only once the pipe is readable.
  for (ssize_t count; readable_within(output.read_end.get(), kPatience) &&
                      (count = ::read(output.read_end.get(), chunk.data(), chunk.size())) > 0;)
    written.append(chunk.data(), static_cast<std::size_t>(count));
  // Trailing newlines go so that the text compares equal to the rows: "ran" and "ran\n" both
  // become "answered SandboxLaunched | ran".
  while (written.ends_with('\n'))
    written.pop_back();
  // A refusal normally leaves the pipe empty and is shown alone. A launched child that printed
  // nothing shows as a bare "answered SandboxLaunched", which no chroot, workdir or program row
  // accepts, so silence fails the test.
  return written.empty() ? outcome : outcome + " | " + written;
}

// What became of a session socket the peer named: connected to one of the
// peer's own listeners, or refused, as the daemon's log tells.
std::string session_outcome(const Ask& ask, const std::string& reply, std::size_t refused_before,
                            std::string_view refused_message) {
  std::string session;
  // The launch reply does not tell how the session connection went, so both signs of it are polled
  // until one appears or kPatience runs out.
  const bool settled = qv_testkit::eventually(
      [&] {
        for (const qv_base::UniqueFd& listener : ask.sweep.peers_listeners_) {
          // This relies on the listeners being non-blocking: a blocking accept with nobody waiting
          // would keep the poll from reaching the log check below. The accepted descriptor closes
          // at the end of each pass, as only the fact of the connection counts.
          const qv_base::UniqueFd accepted(
              ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
          if (accepted.valid()) {
            session = "connected";
            return true;
          }
        }
        // The log may already hold the same message from an earlier request, so only growth
        // counts. With 2 occurrences before the request, a third one means that this session was
        // refused.
        if (occurrences(ask.sweep.daemon_log(), refused_message) > refused_before) {
          session = "refused";
          return true;
        }
        return false;
      },
      kPatience);
  // No row lists "never settled", so a session that neither connected nor was refused in time
  // fails the test instead of passing unnoticed.
  return outcome_of(reply) + " | session " + (settled ? session : "never settled");
}

types::MacosLaunchRequest launch_of(const std::vector<std::string>& argv) {
  auto launch = plain_launch(argv);
  launch.stdio_mode = types::stdio_mode::kPassedDescriptors;
  // This must equal the number of descriptors that launched_with_output sends along with the
  // request.
  launch.fd_count = 3;
  return launch;
}

types::RunElevatedRequest run_of(const std::vector<std::string>& argv) {
  // The counter lives as long as the process, so every call gets a token of its own:
  // "sweep-token-1", then "sweep-token-2". Requests repeated within a row or across rows therefore
  // do not share one.
  static int issued = 0;
  auto run = elevated_run(argv, "sweep-token-" + std::to_string(++issued));
  run.stdio_mode = types::stdio_mode::kPassedDescriptors;
  run.fd_count = 3;
  return run;
}

// The token frame has to come first, and the run last, because launched_with_output attaches the
// descriptors to the last frame only. Both frames are built from the run as it is passed in, so
// fields such as workdir must be set before this call.
std::vector<std::string> elevated_frames(const types::RunElevatedRequest& run) {
  return {token_for(run), request_frame(request::RunElevated{run})};
}

// These two texts are looked for in the daemon's log and must follow its wording, down to the
// comma in one and the semicolon in the other. If they drift apart, a refused session is reported
// as "never settled".
constexpr std::string_view kLaunchRefusedSession =
    "Failed to connect to session socket, killing child process";
constexpr std::string_view kElevatedRefusedSession =
    "Failed to connect to session socket; killing elevated child";

const Field kLaunchChroot{
    .label = "launch chroot",
    .base = &PeerPathSweep::staging_base,
    .make = &PeerPathSweep::make_chroot,
    .ask = [](const Ask& ask) {
      // Both paths are meant to be looked up inside the new root, so make_chroot has to supply the
      // helper and the file there.
      auto launch = launch_of({"/bin/qv_sandbox_helper", "cat", "/peer-file"});
      launch.env = {{text("PATH"), text("/bin")}};
      launch.chroot = text(ask.name.string());
      launch.apply_chroot = true;
      return launched_with_output(ask, {request_frame(request::LaunchQuorvelFsSandbox{launch})});
    }};
const Field kLaunchWorkdir{
    .label = "launch workdir",
    .base = &PeerPathSweep::home_base,
    .make = &make_directory,
    .ask = [](const Ask& ask) {
      // The file name is relative on purpose: it is found through the working directory, so the
      // printed text shows which directory the child really entered.
      auto launch = launch_of({ask.sweep.helper_.string(), "cat", "peer-file"});
      launch.workdir = text(ask.name.string());
      return launched_with_output(ask, {request_frame(request::LaunchQuorvelFsSandbox{launch})});
    }};
const Field kLaunchProgram{
    .label = "launch argv 0",
    .base = &PeerPathSweep::home_base,
    .make = &PeerPathSweep::make_program_directory,
    .leaf = "qv_sandbox_helper",
    .ask = [](const Ask& ask) {
      // Here the swept name is the program itself, while the note it prints lies at a path of its
      // own. Output therefore shows that the peer's program was run.
      const auto launch = launch_of({ask.name.string(), "cat", ask.sweep.note_.string()});
      return launched_with_output(ask, {request_frame(request::LaunchQuorvelFsSandbox{launch})});
    }};
const Field kLaunchSessionSocket{
    .label = "launch session_socket",
    .base = &PeerPathSweep::home_base,
    .make = &PeerPathSweep::make_listener_directory,
    .leaf = "s.sock",
    .ask = [](const Ask& ask) {
      // This starts from plain_launch and not launch_of, because round_trip passes no descriptors
      // and the request must not announce any.
      auto launch = plain_launch({ask.sweep.helper_.string(), "cat", ask.sweep.note_.string()});
      launch.session_socket = text(ask.name.string());
      // The count is taken before the request goes out. Taken afterwards, it could already include
      // this launch's refusal, which would then never look new.
      const std::size_t before = occurrences(ask.sweep.daemon_log(), kLaunchRefusedSession);
      return session_outcome(
          ask, round_trip(ask.socket, request_frame(request::LaunchQuorvelFsSandbox{launch})),
          before, kLaunchRefusedSession);
    }};
const Field kElevatedProgram{
    .label = "RunElevated argv 0",
    .base = &PeerPathSweep::home_base,
    .make = &PeerPathSweep::make_program_directory,
    .leaf = "qv_sandbox_helper",
    .ask = [](const Ask& ask) {
      return launched_with_output(
          ask, elevated_frames(run_of({ask.name.string(), "cat", ask.sweep.note_.string()})));
    }};
const Field kElevatedWorkdir{.label = "RunElevated workdir",
                             .base = &PeerPathSweep::home_base,
                             .make = &make_directory,
                             .ask = [](const Ask& ask) {
                               auto run = run_of({ask.sweep.helper_.string(), "cat", "peer-file"});
                               // The workdir is set before elevated_frames is called, so that the
                               // token frame and the run frame are made from the same request.
                               run.workdir = text(ask.name.string());
                               return launched_with_output(ask, elevated_frames(run));
                             }};
const Field kElevatedSessionSocket{
    .label = "RunElevated session_socket",
    .base = &PeerPathSweep::home_base,
    .make = &PeerPathSweep::make_listener_directory,
    .leaf = "s.sock",
    .ask = [](const Ask& ask) {
      // As with the plain session launch, no descriptors are announced here, so run_of is not
      // used.
      auto run = elevated_run({ask.sweep.helper_.string(), "cat", ask.sweep.note_.string()},
                              "sweep-session-token");
      run.session_socket = text(ask.name.string());
      (void)round_trip(ask.socket, token_for(run));
      const std::size_t before = occurrences(ask.sweep.daemon_log(), kElevatedRefusedSession);
      return session_outcome(ask, round_trip(ask.socket, request_frame(request::RunElevated{run})),
                             before, kElevatedRefusedSession);
    }};

std::vector<SweepRow> launch_rows() {
  const std::string ran_in_place = "answered SandboxLaunched | the peer's";
  const std::string ran_program = "answered SandboxLaunched | ran";
  const std::string elevated_in_place = "answered ElevatedLaunched | the peer's";
  const std::string elevated_program = "answered ElevatedLaunched | ran";
  const std::string spawn_denied = "refused: failed to spawn: Permission denied (os error 13)";
  const std::string elevated_denied =
      "refused: failed to spawn elevated command: Permission denied (os error 13)";
  const std::string session_connected = " | session connected";
  const std::string session_refused = " | session refused";
  std::vector<SweepRow> rows;
  // A row reaches its field through a pointer, so the fields given here are namespace-scope
  // constants, which outlive the rows.
  const auto add = [&](const Field& field, Swap swap, std::vector<std::string> outcomes) {
    add_row(rows, field, swap, std::move(outcomes));
  };
  // A child enters its root only through the checked directory; it enters
  // its working directory, runs its program and connects its session only
  // with the peer's own rights.
  const std::string chroot_refused = "refused: invalid chroot path: ...";
  // The swap races with the request, so either result is right. The refusal text ends in "...",
  // which accepts() treats as a prefix: any reason after "refused: invalid chroot path: " will do.
  add(kLaunchChroot, Swap::exchange_loop, {ran_in_place, chroot_refused});
  add(kLaunchChroot, Swap::link,
      {"refused: invalid chroot path: chroot path must be owned by the requesting uid 65534 (it "
       "is owned by uid 0)"});
  add(kLaunchChroot, Swap::fifo,
      {"refused: invalid chroot path: chroot path must exist and canonicalize: Not a directory "
       "(os error 20)"});
  add(kLaunchChroot, Swap::newline, {ran_in_place});
  // Outcomes are compared with {name} already standing in for the path, so the expected text
  // carries the placeholder and not a real directory.
  add(kLaunchChroot, Swap::behind_closed,
      {"refused: invalid chroot path: chroot path {name} is not reachable by the requesting uid "
       "65534"});
  // Unlike the chroot, a bad working directory is reported as a failed spawn: the peer's own
  // rights give error 13 at the link to root's directory.
  add(kLaunchWorkdir, Swap::exchange_loop, {ran_in_place, spawn_denied});
  add(kLaunchWorkdir, Swap::link, {spawn_denied});
  add(kLaunchWorkdir, Swap::fifo, {"refused: failed to spawn: Not a directory (os error 20)"});
  add(kLaunchWorkdir, Swap::newline, {ran_in_place});
  add(kLaunchWorkdir, Swap::behind_closed, {spawn_denied});
  add(kLaunchProgram, Swap::exchange_loop, {ran_program, spawn_denied});
  add(kLaunchProgram, Swap::link, {spawn_denied});
  // Executing a FIFO gives error 13, as it is not a regular file, whereas entering one as a
  // working directory gives error 20 in the rows above.
  add(kLaunchProgram, Swap::fifo, {spawn_denied});
  add(kLaunchProgram, Swap::newline, {ran_program});
  add(kLaunchProgram, Swap::behind_closed, {spawn_denied});
  add(kLaunchSessionSocket, Swap::exchange_loop,
      {"answered SandboxLaunched" + session_connected,
       "answered SandboxLaunched" + session_refused});
  // The launch is still answered as launched when the session is refused, so the refusal can only
  // be told from the log.
  add(kLaunchSessionSocket, Swap::link, {"answered SandboxLaunched" + session_refused});
  add(kLaunchSessionSocket, Swap::fifo, {"answered SandboxLaunched" + session_refused});
  add(kLaunchSessionSocket, Swap::newline, {"answered SandboxLaunched" + session_connected});
  add(kLaunchSessionSocket, Swap::behind_closed, {"answered SandboxLaunched" + session_refused});
  // Being elevated does not widen what the peer can name: a program behind the link or the closed
  // directory is denied just as in a plain launch.
  add(kElevatedProgram, Swap::exchange_loop, {elevated_program, elevated_denied});
  add(kElevatedProgram, Swap::link, {elevated_denied});
  add(kElevatedProgram, Swap::fifo, {elevated_denied});
  add(kElevatedProgram, Swap::newline, {elevated_program});
  add(kElevatedProgram, Swap::behind_closed, {elevated_denied});
  add(kElevatedWorkdir, Swap::exchange_loop, {elevated_in_place, elevated_denied});
  add(kElevatedWorkdir, Swap::link, {elevated_denied});
  add(kElevatedWorkdir, Swap::fifo,
      {"refused: failed to spawn elevated command: Not a directory (os error 20)"});
  add(kElevatedWorkdir, Swap::newline, {elevated_in_place});
  add(kElevatedWorkdir, Swap::behind_closed, {elevated_denied});
  add(kElevatedSessionSocket, Swap::exchange_loop,
      {"answered ElevatedLaunched" + session_connected,
       "answered ElevatedLaunched" + session_refused});
  add(kElevatedSessionSocket, Swap::link, {"answered ElevatedLaunched" + session_refused});
  add(kElevatedSessionSocket, Swap::fifo, {"answered ElevatedLaunched" + session_refused});
  add(kElevatedSessionSocket, Swap::newline, {"answered ElevatedLaunched" + session_connected});
  add(kElevatedSessionSocket, Swap::behind_closed, {"answered ElevatedLaunched" + session_refused});
  return rows;
}

// gtest requires distinct names within an instantiation, so the labels must keep the rows apart.
INSTANTIATE_TEST_SUITE_P(Fields, PeerPathSweep, ::testing::ValuesIn(launch_rows()),
                         qv_testkit::NameFromLabel{});

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing::path_sweep::launches
