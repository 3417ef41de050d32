// Spans audio/output/audio_output_channel.cpp (the size request), net/http_exchange.cpp (HEAD)
// and devbackend's storage route answering HEAD.
// A playing asset's size is read from a HEAD request's "content-length" against the development
// backend's storage route, on a fake clock for the 10-second limit.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "audio/output/audio_output_channel.h"
#include "support/dev_backend_fixture.h"

namespace zorva::audio {
namespace output_channel_content_length_test {

using namespace std::chrono_literals;
using devbackend::Reply;

class ContentLengthTest : public testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    backend().storage().put("audio/tone.ogg", std::string(1234, 'x'));
    path = backend().storage().request_path("audio/tone.ogg");
    address = url(path) + "?alt=media";
  }

  std::string path;
  std::string address;
};

TEST_F(ContentLengthTest, TheStorageRouteAnswersHeadWithTheObjectsLength) {
  EXPECT_EQ(await(AudioOutputChannel::contentLength(address)), 1234);
  ASSERT_EQ(backend().requests_to(path).size(), 1u);
  EXPECT_EQ(backend().requests_to(path)[0].method, "HEAD");
}

TEST_F(ContentLengthTest, AMissingOrNonNumericHeaderGivesNothingWhateverTheStatus) {
  Reply noLength = Reply::raw("", 200, "audio/ogg");
  noLength.declares_length = false;
  backend().queue_reply(path, noLength);
  EXPECT_EQ(await(AudioOutputChannel::contentLength(address)), std::nullopt);
  // A 404 with a length still counts: the status is not looked at.
  backend().queue_reply(path, Reply::raw(std::string(17, 'e'), 404, "text/plain"));
  EXPECT_EQ(await(AudioOutputChannel::contentLength(address)), 17);
  Reply words = Reply::raw("", 200, "audio/ogg");
  words.declares_length = false;
  words.headers = {{"Content-Length", "many"}};
  backend().queue_reply(path, words);
  EXPECT_EQ(await(AudioOutputChannel::contentLength(address)), std::nullopt);
}

TEST_F(ContentLengthTest, NoAnswerWithinTenSecondsGivesNothing) {
  backend().set_reply(path, Reply::never());
  auto length = AudioOutputChannel::contentLength(address);
  pump_until([&] { return backend().requests_to(path).size() == 1; });
  loop().advance(10s - 1ms);
  settle();
  EXPECT_FALSE(length.is_ready());
  loop().advance(1ms);
  EXPECT_EQ(await(length), std::nullopt);
}

TEST_F(ContentLengthTest, AnAddressThatDoesNotParseOrCannotBeReachedGivesNothing) {
  for (const std::string bad : {"not a url", "ftp://127.0.0.1/file.ogg", "", "http://127.0.0.1:1/file.ogg"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(await(AudioOutputChannel::contentLength(bad)), std::nullopt);
  }
}

}  // namespace output_channel_content_length_test
}  // namespace zorva::audio
