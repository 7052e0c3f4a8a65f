/*
 * Pins the exact text and structure of `VoiceError` values. Each error has a one-line display
 * form, which streaming also writes, and a debug form that names the kind and quotes the payload,
 * with an indented variant. An IO error wraps another error and exposes it through `source`, while
 * the other kinds tested there hold only a message.
 */
#include "qv_voice/voice_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

namespace qv_voice {
namespace {

TEST(VoiceError, EachKindDisplaysItsPrefixAndDebugsItsName) {
  const struct {
    VoiceError error;
    std::string display;
    std::string debug;
  } cases[] = {
      {VoiceError::recording("No input device available"),
       "Audio recording error: No input device available",
       R"(Recording("No input device available"))"},
      {VoiceError::transcription("t"), "Transcription error: t", R"(Transcription("t"))"},
      {VoiceError::model("m"), "Model error: m", R"(Model("m"))"},
      {VoiceError::config("VAD max_segment_ms must be greater than zero"),
       "Configuration error: VAD max_segment_ms must be greater than zero",
       R"(Config("VAD max_segment_ms must be greater than zero"))"},
      {VoiceError::serialization("s"), "Serialization error: s", R"(Serialization("s"))"},
      {VoiceError::io(qv_base::IoError::from_os(std::error_code(ENOENT, std::generic_category()))),
       "IO error: No such file or directory (os error 2)",
       R"(Io(Os { code: 2, message: "No such file or directory" }))"},
  };
  // Display and stream output are compared with the same string, so the two cannot drift apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.display);
  }
}

TEST(VoiceError, DebugEscapesTheMessage) {
  EXPECT_EQ(VoiceError::recording("say \"hi\"\\\n\x01").debug(),
            R"(Recording("say \"hi\"\\\n\u{1}"))");
}

TEST(VoiceError, AlternateDebugPutsThePayloadOnItsOwnIndentedLine) {
  EXPECT_EQ(VoiceError::recording("No input device available").debug_alternate(),
            "Recording(\n    \"No input device available\",\n)");
  // The wrapped error has fields of its own, so its lines go one level deeper, at eight spaces,
  // and each level ends with a trailing comma.
  const auto denied = qv_base::IoError::from_os(std::error_code(EACCES, std::generic_category()));
  EXPECT_EQ(VoiceError::io(denied).debug_alternate(),
            "Io(\n    Os {\n        code: 13,\n        message: \"Permission denied\",\n    },\n)");
}

// `source` gives a pointer that is null when nothing is wrapped, so callers must test it before
// reading through it.
TEST(VoiceError, OnlyIoHasASource) {
  const qv_base::IoError reader_gone(qv_base::IoErrorKind::Other, "reader gone");
  const VoiceError io = VoiceError::io(reader_gone);
  ASSERT_NE(io.source(), nullptr);
  EXPECT_EQ(*io.source(), reader_gone);
  EXPECT_EQ(io.display(), "IO error: reader gone");
  EXPECT_EQ(VoiceError::recording("x").source(), nullptr);
  EXPECT_EQ(VoiceError::config("x").source(), nullptr);
}

}  // namespace
}  // namespace qv_voice
