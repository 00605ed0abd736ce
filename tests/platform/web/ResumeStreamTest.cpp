// A streamed download continued from the bytes an earlier run kept: what is asked for, what
// the server's answer does to the kept bytes, and the record kept beside them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/web/ResumeRecord.h"
#include "platform/web/StreamDigest.h"
#include "platform/web/TestServer.h"
#include "platform/web/WebClient.h"
#include "support/RunUntil.h"
#include "support/RuntimeFixture.h"

namespace qorvale::platform {
namespace {

namespace fs = std::filesystem;

std::string Body() {
  std::string body(3 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  return body;
}

std::string Hex(StreamDigest::Kind kind, std::string_view bytes) {
  StreamDigest digest(kind);
  digest.Update(bytes);
  return digest.Hex();
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// How the server answers "/file".
struct Answer {
  bool ranges = true;  // honours Range when If-Range matches its validator
  std::string etag = "\"v1\"";
  std::string lastModified = {};  // sent as well when not empty
  long shift = 0;                 // a broken server: the range it sends starts this far off
};

class ResumeStreamTest : public testing::RuntimeFixture {
 protected:
  ResumeStreamTest() {
    // Ranges are answered by hand; the library's own range support ignores If-Range.
    server.Get("/file", [this](const httplib::Request& request, httplib::Response& response) {
      if (!answer.etag.empty()) response.set_header("ETag", answer.etag);
      if (!answer.lastModified.empty()) response.set_header("Last-Modified", answer.lastModified);
      const std::string range = request.get_header_value("Range");
      const std::string ifRange = request.get_header_value("If-Range");
      const bool validatorHolds =
          ifRange == (answer.etag.empty() ? answer.lastModified : answer.etag);
      std::size_t from = 0;
      if (answer.ranges && validatorHolds && range.starts_with("bytes=")) {
        from = std::stoul(range.substr(6)) + static_cast<std::size_t>(answer.shift);
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                 std::to_string(body.size() - 1) + "/" +
                                                 std::to_string(body.size()));
      } else {
        response.status = 200;
      }
      const std::string sent = body.substr(from);
      response.set_chunked_content_provider("application/octet-stream",
                                            [sent](std::size_t, httplib::DataSink& sink) {
                                              sink.write(sent.data(), sent.size());
                                              sink.done();
                                              return true;
                                            });
    });
  }
  ~ResumeStreamTest() override { runtime.reset(); }

  // A run cut short: `kept` bytes of `of` on disk, with a record naming `identity`.
  void LeaveCopy(std::size_t kept, const std::string& of, const std::string& identity,
                 const std::string& validator = "\"v1\"") {
    WriteAll(partial, std::string_view(of).substr(0, kept));
    ASSERT_TRUE(WriteResumeRecord(partial, {identity, validator}));
  }

  std::shared_ptr<WebRequest> Fetch(const std::string& identity = "ver=1 md5=x") {
    auto request = std::make_shared<WebRequest>(WebMethod::Get, server.Url("/file"));
    request->StreamToFile(partial);
    request->TakeSha256();
    request->ResumeStream(identity);
    runtime->web().Send(request);
    testing::RunUntil([this] { engine().RunFrame(); }, [&] { return request->isDone(); },
                      std::chrono::seconds(20));
    return request;
  }

  testing::TempDir files;
  fs::path partial = files / "file.download";
  std::string body = Body();
  Answer answer;
  testing::TestServer server;
};

TEST_F(ResumeStreamTest, KeptBytesAreContinuedOrReplacedAsTheServerAnswers) {
  const std::size_t kept = body.size() / 2;
  std::string stale = body;
  stale.replace(0, 100, 100, 'x');  // an older version of the file shares no prefix
  struct Case {
    const char* name;
    Answer answer;
    std::string keptFrom;  // what the kept bytes were cut from
    std::string identity;  // of the request; the kept record says "ver=1 md5=x"
    bool asksForRest;
    std::uint64_t resumedFrom;
  };
  const Case cases[] = {
      {"206 appends", {}, body, "ver=1 md5=x", true, kept},
      {"a server without ranges sends it all",
       {.ranges = false, .etag = "\"v1\""},
       stale,
       "ver=1 md5=x",
       true,
       0},
      {"a changed validator sends it all",
       {.ranges = true, .etag = "\"v2\""},
       stale,
       "ver=1 md5=x",
       true,
       0},
      {"a record of another version is not offered", {}, stale, "ver=2 md5=y", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.answer;
    LeaveCopy(kept, c.keptFrom, "ver=1 md5=x");
    const auto request = Fetch(c.identity);
    ASSERT_TRUE(request->isSuccess()) << request->error();
    const auto seen = server.Last("/file");
    EXPECT_EQ(seen.Header("Range"), c.asksForRest ? "bytes=" + std::to_string(kept) + "-" : "");
    EXPECT_EQ(seen.Header("If-Range"), c.asksForRest ? "\"v1\"" : "");
    EXPECT_EQ(request->resumedFrom(), c.resumedFrom);
    EXPECT_EQ(request->byteCount(), body.size() - c.resumedFrom);
    EXPECT_TRUE(ReadAll(partial) == body);
    // The digests cover the whole file, kept bytes included.
    EXPECT_EQ(request->md5(), Hex(StreamDigest::Kind::Md5, body));
    EXPECT_EQ(request->sha256(), Hex(StreamDigest::Kind::Sha256, body));
    const auto record = ReadResumeRecord(partial);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->identity, c.identity);
    EXPECT_EQ(record->validator, answer.etag);
  }
}

TEST_F(ResumeStreamTest, NothingIsOfferedWithoutBytesOrRecord) {
  struct Case {
    const char* name;
    std::size_t kept;
    bool record;
  };
  for (const Case& c : {Case{"no record", 1000, false}, Case{"an empty file", 0, true}}) {
    SCOPED_TRACE(c.name);
    RemoveResumable(partial);
    WriteAll(partial, std::string_view(body).substr(0, c.kept));
    if (c.record) {
      ASSERT_TRUE(WriteResumeRecord(partial, {"ver=1 md5=x", "\"v1\""}));
    }
    const auto request = Fetch();
    ASSERT_TRUE(request->isSuccess()) << request->error();
    EXPECT_EQ(server.Last("/file").Header("Range"), "");
    EXPECT_TRUE(ReadAll(partial) == body);
  }
}

// The record holds the strongest validator the response had; without one there is nothing to
// resume from, and a torn record counts as none.
TEST_F(ResumeStreamTest, RecordKeepsTheValidatorOfTheResponse) {
  struct Case {
    const char* name;
    std::string etag;
    std::string lastModified;
    std::optional<std::string> recorded;
  };
  const Case cases[] = {
      {"ETag", "\"e1\"", "Tue, 01 Dec 2026 10:00:00 GMT", "\"e1\""},
      {"Last-Modified alone", "", "Tue, 01 Dec 2026 10:00:00 GMT", "Tue, 01 Dec 2026 10:00:00 GMT"},
      {"neither", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer = {.ranges = true, .etag = c.etag, .lastModified = c.lastModified, .shift = 0};
    LeaveCopy(10, "stale", "old");
    ASSERT_TRUE(Fetch()->isSuccess());
    const auto record = ReadResumeRecord(partial);
    ASSERT_EQ(record.has_value(), c.recorded.has_value());
    if (record) {
      EXPECT_EQ(record->validator, *c.recorded);
    }
  }
  std::ofstream(ResumeRecordPath(partial), std::ios::trunc) << "ver=1 md5=x\n\"v1\"\n";
  EXPECT_FALSE(ReadResumeRecord(partial).has_value());
}

TEST_F(ResumeStreamTest, RangeThatIsNotTheRestFailsAndDropsTheCopy) {
  answer.shift = 7;
  LeaveCopy(1000, body, "ver=1 md5=x");
  const auto request = Fetch();
  EXPECT_EQ(request->state(), WebRequestState::Error);
  EXPECT_THAT(request->error(), ::testing::HasSubstr("range other than the rest"));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(ResumeRecordPath(partial)));
}

TEST_F(ResumeStreamTest, OnlyAStreamedBodyCanBeResumed) {
  WebRequest kept(WebMethod::Get, server.Url("/file"));
  EXPECT_THROW(kept.ResumeStream("ver=1"), std::logic_error);
  WebRequest streamed(WebMethod::Get, server.Url("/file"));
  streamed.StreamToFile(partial);
  EXPECT_THROW(streamed.ResumeStream("two\nlines"), std::invalid_argument);
}

}  // namespace
}  // namespace qorvale::platform
