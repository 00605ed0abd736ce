/*
 * Drives the web client over real sockets: a local HTTP server answers on its own thread, while
 * the test runs engine frames until a request reports that it is done. Tests set a request up,
 * send it, and compare the finished request with what the server recorded. Failure cases use a
 * port without a listener, a listener with a full queue, a held response and an endless redirect.
 * The rest covers aborts, streaming to files, digests, waiting tasks and shutdown.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/web/StreamDigest.h"
#include "platform/web/TestServer.h"
#include "platform/web/WebClient.h"
#include "support/RunUntil.h"
#include "support/RuntimeFixture.h"

namespace qorvale::platform {
namespace {

using ::testing::StartsWith;

constexpr std::size_t kBigBodySize = 10u << 20;

std::string BigBody() {
  std::string body(kBigBodySize, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) {
    // The cast keeps the low eight bits, so the pattern is the same on each run: index 0 gives 0,
    // index 1 gives 7919 >> 5 = 247, and index 2 gives 494, which is stored as 238.
    body[i] = static_cast<char>((i * 7919u) >> 5);
  }
  return body;
}

// Goes straight to OpenSSL instead of StreamDigest, so the expected value does not depend on the
// project's own digest class.
std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string ReadAll(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
  // string, not as an error.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A port on 127.0.0.1 that nobody listens on.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind lets the kernel choose a free one, which getsockname then reads
  // back. Since listen is never called, a connection to it is refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A listening socket on 127.0.0.1 that never accepts, with its accept queue filled, so a
// further connection attempt gets no answer to its SYN.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Stops at the first attempt that goes unanswered, or after 16, whichever comes first. Fill
    // stores its socket even when it returns false, so the count rises with each call.
    while (fillers_.size() < 16 && Fill(address)) {
    }
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  ~FullListener() {
    for (const int fd : fillers_) {
      ::close(fd);
    }
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  // Adds one pending connection; false once the queue is full (this one got no answer).
  bool Fill(const sockaddr_in& address) {
    // Made non-blocking, so connect returns at once and the poll below bounds the wait to 50 ms.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    // Stored before the outcome is known, so the destructor also closes the attempt that got no
    // answer.
    fillers_.push_back(fd);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    pollfd waiting{fd, POLLOUT, 0};
    // 1 means the attempt was settled in time; 0 is the timeout, which is taken as a full queue.
    return ::poll(&waiting, 1, 50) == 1;
  }

  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// Puts a runtime and a server with fixed routes together. Handlers run on the server's threads, so
// they touch only the request, the response and members that stay unchanged while the server runs.
class WebClientTest : public testing::RuntimeFixture {
 protected:
  WebClientTest() {
    server.Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_header("X-Echo-Method", request.method);
      response.set_content("echo " + request.method, "text/plain");
    });
    server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content("posted " + request.body, "text/plain");
    });
    server.Put("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content("put " + request.body, "text/plain");
    });
    server.Get("/status/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.matches[1]);
      if (response.status != 304) {  // a 304 has no body
        response.set_content("status body", "text/plain");
      }
    });
    server.Get("/redirect", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(server.Url("/echo"));
    });
    server.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
      // Redirects to itself without end, so it takes the client's redirect limit to stop it.
      response.set_redirect("/loop");
    });
    server.Get("/big", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(bigBody, "application/octet-stream");
    });
  }
  // The client goes first: the server's stop would otherwise wait out its open connections.
  ~WebClientTest() override {
    // Wakes a handler still parked on /hold, which would otherwise sit out the rest of its two
    // seconds.
    server.Release();
    // Needed here because the members of this class, the server among them, are destroyed before
    // those of the base, where the runtime lives.
    runtime.reset();
  }

  WebClient& client() { return runtime->web(); }

  std::shared_ptr<WebRequest> Request(WebMethod method, const std::string& path) {
    return std::make_shared<WebRequest>(method, server.Url(path));
  }

  // Runs frames until the request is done; gives up after twenty seconds of real time.
  void RunUntilDone(const std::shared_ptr<WebRequest>& request) {
    RunUntil([&] { return request->isDone(); });
  }
  void RunUntil(const std::function<bool()>& done) {
    // Generous: sanitizer builds on a loaded machine move 10 MiB slowly.
    testing::RunUntil([this] { engine().RunFrame(); }, done, std::chrono::seconds(20));
  }

  std::shared_ptr<WebRequest> Fetch(const std::shared_ptr<WebRequest>& request) {
    client().Send(request);
    RunUntilDone(request);
    return request;
  }

  testing::TempDir files;
  std::string bigBody = BigBody();  // outlives the server, whose handlers read it
  testing::TestServer server;
};

struct MethodCase {
  const char* name;
  WebMethod method;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string rawBody;
  std::string expectedResponse;
  std::string expectedContentType;  // as the server saw it
  std::string expectedServerBody;
};

// Each row goes to the same path, so the latest record for that path belongs to the row at hand.
// HEAD must show an empty body and a byte count of 0 although the handler did set content.
TEST_F(WebClientTest, MethodsCarryFieldsAndBodies) {
  const std::vector<MethodCase> cases = {
      {"get", WebMethod::Get, {}, "", "echo GET", "", ""},
      {"head has no body", WebMethod::Head, {}, "", "", "", ""},
      {"get fields go to the query", WebMethod::Get, {{"q", "a b&c"}}, "", "echo GET", "", ""},
      {"post fields are form encoded",
       WebMethod::Post,
       {{"name", "a b&c=d"}, {"city", "Zürich"}},
       "",
       "posted name=a%20b%26c%3Dd&city=Z%C3%BCrich",
       "application/x-www-form-urlencoded",
       "name=a%20b%26c%3Dd&city=Z%C3%BCrich"},
      {"post without fields is empty",
       WebMethod::Post,
       {},
       "",
       "posted ",
       "application/x-www-form-urlencoded",
       ""},
      {"post raw body",
       WebMethod::Post,
       {},
       "raw\r\nbytes",
       "posted raw\r\nbytes",
       "text/x-raw",
       "raw\r\nbytes"},
      {"put raw body",
       WebMethod::Put,
       {},
       "file contents",
       "put file contents",
       "text/x-raw",
       "file contents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = Request(c.method, "/echo");
    for (const auto& [name, value] : c.fields) {
      request->AddField(name, value);
    }
    if (!c.rawBody.empty()) {
      request->SetRawBody({c.rawBody.begin(), c.rawBody.end()}, "text/x-raw");
    }
    Fetch(request);
    ASSERT_EQ(request->state(), WebRequestState::Finished) << request->error();
    EXPECT_EQ(request->statusCode(), 200);
    EXPECT_EQ(request->statusMessage(), "OK");
    EXPECT_TRUE(request->isSuccess());
    EXPECT_EQ(request->text(), c.expectedResponse);
    EXPECT_EQ(request->byteCount(), c.expectedResponse.size());

    const testing::SeenRequest seen = server.Last("/echo");
    EXPECT_EQ(seen.method, WebMethodName(c.method));
    EXPECT_EQ(seen.Header("Content-Type"), c.expectedContentType);
    EXPECT_EQ(seen.body, c.expectedServerBody);
    // The server decodes both the query and form bodies into params, so the fields must come back
    // as they went in: "a b&c=d" travels as a%20b%26c%3Dd and returns unchanged. Rows with a raw
    // body expect none.
    std::multimap<std::string, std::string> fields(c.fields.begin(), c.fields.end());
    EXPECT_EQ(seen.params, fields);
  }
}

// An HTTP error still counts as a finished exchange: 404 and 500 end in Finished and show only in
// error() and isSuccess(). 201 and 304 count as success, and a followed redirect reports the
// status of its target.
TEST_F(WebClientTest, ResponseCarriesStatusReasonAndHeaders) {
  struct Case {
    std::string path;
    long status;
    std::string message;
    std::string error;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/status/404", 404, "Not Found", "404 Not Found", "status body"},
      {"/status/500", 500, "Internal Server Error", "500 Internal Server Error", "status body"},
      {"/status/304", 304, "Not Modified", "", ""},
      {"/status/201", 201, "Created", "", "status body"},
      {"/redirect", 200, "OK", "", "echo GET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto request = Fetch(Request(WebMethod::Get, c.path));
    EXPECT_EQ(request->state(), WebRequestState::Finished);
    EXPECT_EQ(request->statusCode(), c.status);
    EXPECT_EQ(request->statusMessage(), c.message);
    EXPECT_EQ(request->error(), c.error);
    EXPECT_EQ(request->isSuccess(), c.error.empty());
    EXPECT_EQ(request->text(), c.body);
  }
  // The lookup ignores case, as the handler sets X-Echo-Method. Location belongs to the redirect
  // answer, so it must not appear among the headers of the final one.
  auto echo = Fetch(Request(WebMethod::Get, "/redirect"));
  EXPECT_EQ(echo->responseHeader("x-echo-method"), "GET") << "headers of the final response";
  EXPECT_EQ(echo->responseHeader("Location"), std::nullopt);
}

TEST_F(WebClientTest, ExtraHeadersAndKeepAliveReachTheServer) {
  struct Case {
    bool keepAlive;
    std::string connection;
  };
  // With keep-alive on, no Connection header is expected, and Header() reports an absent one as an
  // empty string.
  for (const Case& c : {Case{true, ""}, Case{false, "close"}}) {
    SCOPED_TRACE(c.keepAlive);
    auto request = Request(WebMethod::Get, "/echo");
    request->SetRequestHeader("X-Token", "t-1");
    request->SetRequestHeader("Accept", "text/plain");
    request->set_keepAlive(c.keepAlive);
    Fetch(request);
    const testing::SeenRequest seen = server.Last("/echo");
    EXPECT_EQ(seen.Header("X-Token"), "t-1");
    EXPECT_EQ(seen.Header("Accept"), "text/plain");
    EXPECT_EQ(seen.Header("Connection"), c.connection);
  }
}

// Bad headers and addresses raise std::invalid_argument, while mixing fields with a raw body, in
// either order, raises std::logic_error. The setter or constructor raises it itself, before
// anything is sent.
TEST_F(WebClientTest, BadSetupIsRaisedToTheCaller) {
  struct Case {
    const char* name;
    std::function<void(WebRequest&)> setup;
  };
  const std::vector<Case> invalid = {
      {"duplicate header, other case",
       [](WebRequest& r) {
         r.SetRequestHeader("X-Key", "1");
         r.SetRequestHeader("x-key", "2");
       }},
      {"header value with a line break",
       [](WebRequest& r) { r.SetRequestHeader("X-Key", "1\r\nX-Injected: 2"); }},
      {"header name with a space", [](WebRequest& r) { r.SetRequestHeader("X Key", "1"); }},
      {"empty header name", [](WebRequest& r) { r.SetRequestHeader("", "1"); }},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.name);
    WebRequest request(WebMethod::Get, server.Url("/echo"));
    EXPECT_THROW(c.setup(request), std::invalid_argument);
  }
  const std::vector<Case> misuse = {
      {"fields after a raw body",
       [](WebRequest& r) {
         r.SetRawBody({1});
         r.AddField("a", "b");
       }},
      {"raw body after fields",
       [](WebRequest& r) {
         r.AddField("a", "b");
         r.SetRawBody({1});
       }},
  };
  for (const auto& c : misuse) {
    SCOPED_TRACE(c.name);
    WebRequest request(WebMethod::Post, server.Url("/echo"));
    EXPECT_THROW(c.setup(request), std::logic_error);
  }
  for (const char* url : {"not an address", "/echo", "ftp://127.0.0.1/file", "127.0.0.1:80"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(WebRequest(WebMethod::Get, url), std::invalid_argument);
  }
}

// Each message must name the address, yet with secret values replaced by ***: token and sig in the
// query, and the user part before the @. Other parameters, such as id=1, stay readable.
TEST_F(WebClientTest, SetupErrorsShowTheAddressWithoutItsCredentials) {
  const std::string url = server.Url("/echo?id=1&token=s3cr3t");
  const std::string shown = server.Url("/echo?id=1&token=***");
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string message;
  } cases[] = {
      {"duplicate header",
       [&] {
         WebRequest request(WebMethod::Get, url);
         request.SetRequestHeader("X-Key", "1");
         request.SetRequestHeader("X-Key", "2");
       },
       "duplicate request header \"X-Key\" for " + shown},
      {"invalid header", [&] { WebRequest(WebMethod::Get, url).SetRequestHeader("X Key", "1"); },
       "invalid request header \"X Key\" for " + shown},
      {"content type", [&] { WebRequest(WebMethod::Post, url).SetRawBody({1}, "a\nb"); },
       "invalid content type for " + shown},
      {"sent before",
       [&] {
         auto request = std::make_shared<WebRequest>(WebMethod::Get, url);
         client().Send(request);
         request->AddField("late", "1");
       },
       "web request already sent: " + shown},
      {"not absolute", [] { WebRequest(WebMethod::Get, "ftp://u:s3cr3t@h/f?sig=s3cr3t"); },
       "not an absolute http or https address: ftp://***@h/f?sig=***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.setup();
      // Reached only when the setup raised nothing; without it such a row would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// Sending closes a request for good: a second Send is refused while it is in flight and again
// after it has finished. A request built without method and address cannot be sent either.
TEST_F(WebClientTest, SentRequestCannotBeChangedOrSentAgain) {
  auto request = Request(WebMethod::Get, "/echo");
  client().Send(request);
  EXPECT_THROW(request->SetRequestHeader("X-Late", "1"), std::logic_error);
  EXPECT_THROW(request->AddField("late", "1"), std::logic_error);
  EXPECT_THROW(client().Send(request), std::logic_error);
  RunUntilDone(request);
  EXPECT_THROW(client().Send(request), std::logic_error);
  EXPECT_THROW(client().Send(std::make_shared<WebRequest>()), std::logic_error);
}

// The limits keep the two timeouts apart. The held response gets 0.15 for the whole request but 5
// for connecting, and the full queue gets the reverse, so each ends in its own state. The loop
// allows 3 redirects and ends in a plain Error.
TEST_F(WebClientTest, FailuresEndInTheirStates) {
  FullListener full;
  struct Case {
    const char* name;
    std::string url;
    double connectTimeout;
    double requestTimeout;
    int maxRedirects;
    WebRequestState state;
  };
  const std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", 5, 5, 10,
       WebRequestState::Error},
      {"no answer to connect", "http://127.0.0.1:" + std::to_string(full.port()) + "/", 0.15, 5, 10,
       WebRequestState::ConnectionTimedOut},
      {"slow response", server.Url("/hold"), 5, 0.15, 10, WebRequestState::TimedOut},
      {"redirect loop", server.Url("/loop"), 5, 5, 3, WebRequestState::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limits belong to the client, not to the request, so each row sets all three before it
    // sends.
    client().set_connectTimeout(c.connectTimeout);
    client().set_requestTimeout(c.requestTimeout);
    client().set_maxRedirects(c.maxRedirects);
    auto request = Fetch(std::make_shared<WebRequest>(WebMethod::Get, c.url));
    EXPECT_EQ(WebRequestStateName(request->state()), std::string(WebRequestStateName(c.state)));
    EXPECT_FALSE(request->error().empty());
    EXPECT_FALSE(request->isSuccess());
    EXPECT_TRUE(request->bytes().empty());
  }
}

TEST_F(WebClientTest, AbortEndsTheRequestAtOnce) {
  auto request = Request(WebMethod::Get, "/hold");
  client().Send(request);
  engine().RunFrame();
  request->Abort();
  EXPECT_EQ(request->state(), WebRequestState::Aborted);
  EXPECT_EQ(request->error(), "request aborted");
  // No frame has run since Abort, so the request must be complete inside that call, stamped with
  // the current frame.
  EXPECT_EQ(request->completedFrame(), engine().time().frameCount());
  EXPECT_EQ(client().inFlightCount(), 0u);

  server.Release();
  auto later = Fetch(Request(WebMethod::Get, "/echo"));
  EXPECT_EQ(later->text(), "echo GET") << "the client goes on after an abort";
  EXPECT_EQ(request->state(), WebRequestState::Aborted);

  // Aborting before sending is allowed and final: the request can no longer be sent.
  auto unsent = Request(WebMethod::Get, "/echo");
  unsent->Abort();
  EXPECT_EQ(unsent->state(), WebRequestState::Aborted);
  EXPECT_THROW(client().Send(unsent), std::logic_error);
}

TEST_F(WebClientTest, DroppedRequestIsStillSent) {
  auto request = Request(WebMethod::Post, "/echo");
  request->AddField("step", "7");
  client().Send(request);
  // Drops the test's only handle, so from here on the client has to keep the request alive.
  request.reset();
  RunUntil([&] { return client().inFlightCount() == 0; });
  EXPECT_EQ(client().inFlightCount(), 0u);
  EXPECT_EQ(server.Last("/echo").body, "step=7");
}

// Notes what holds at the moment its task goes on after the wait, so the test can compare it with
// the request's own completion stamps.
class Waiter : public Component {
 public:
  std::shared_ptr<WebRequest> request;
  std::int64_t resumedFrame = -1;
  bool doneAtResume = false;
  int resumes = 0;

  // Reads the request member, which must be set before the task is started.
  Task<> Wait() {
    co_await WaitFor(request);
    ++resumes;
    resumedFrame = engine().time().frameCount();
    doneAtResume = request->isDone();
  }
};

TEST_F(WebClientTest, WaitingTaskResumesInTheFrameTheRequestCompleted) {
  auto* waiter = engine().CreateObject("waiter")->AddComponent<Waiter>();
  waiter->request = Request(WebMethod::Get, "/echo");
  client().Send(waiter->request);
  waiter->StartTask(waiter->Wait());
  EXPECT_EQ(waiter->resumes, 0);
  // Stops as soon as the task has resumed, so the engine clock read below is still that of the
  // frame in question. Another frame would break the completedAt comparison.
  RunUntil([&] { return waiter->resumes > 0; });
  ASSERT_EQ(waiter->resumes, 1);
  EXPECT_TRUE(waiter->doneAtResume);
  EXPECT_EQ(waiter->resumedFrame, waiter->request->completedFrame());
  EXPECT_EQ(waiter->request->completedAt(), engine().time().time());
}

TEST_F(WebClientTest, StreamsBodyToFileWithItsMd5) {
  const auto path = files / "big.part";
  auto request = Request(WebMethod::Get, "/big");
  request->StreamToFile(path);
  Fetch(request);
  ASSERT_TRUE(request->isSuccess()) << request->error();
  // The body went to the file and is not kept in memory as well, while byteCount still counts it.
  EXPECT_TRUE(request->bytes().empty());
  EXPECT_EQ(request->byteCount(), kBigBodySize);
  EXPECT_EQ(request->md5(), Md5Hex(bigBody));
  EXPECT_EQ(std::filesystem::file_size(path), kBigBodySize);
  // Compared inside EXPECT_TRUE, as EXPECT_EQ would print two 10 MiB strings on a mismatch.
  EXPECT_TRUE(ReadAll(path) == bigBody);
}

// The digest a signed manifest vouches for, taken from the bytes as they came in, whether
// they go to a file or stay in memory; a request that does not ask has none.
TEST_F(WebClientTest, TakesSha256OnArrivalWhenAsked) {
  const std::string expected = platform::HexOf(platform::Sha256Of(
      std::span(reinterpret_cast<const std::uint8_t*>(bigBody.data()), bigBody.size())));
  for (const bool streamed : {true, false}) {
    SCOPED_TRACE(streamed ? "streamed to a file" : "kept in memory");
    auto request = Request(WebMethod::Get, "/big");
    if (streamed) {
      request->StreamToFile(files / "big.part");
    }
    request->TakeSha256();
    Fetch(request);
    ASSERT_TRUE(request->isSuccess()) << request->error();
    EXPECT_EQ(request->sha256(), expected);
    // The two digests are independent: MD5 comes with streaming to a file, without being asked
    // for, and is empty for a body kept in memory.
    EXPECT_EQ(request->md5().empty(), !streamed);
  }
  auto plain = Request(WebMethod::Get, "/big");
  plain->StreamToFile(files / "plain.part");
  Fetch(plain);
  EXPECT_EQ(plain->md5(), Md5Hex(bigBody));
  EXPECT_TRUE(plain->sha256().empty());
}

// A finished exchange is not enough to keep the file: the 404 row ends in Finished, yet nothing
// may be left on disk. In the second row the folder does not exist, so the file cannot even be
// opened and the request ends in Error.
TEST_F(WebClientTest, StreamFileIsKeptOnlyOnSuccess) {
  struct Case {
    std::string path;
    std::filesystem::path file;
    WebRequestState state;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/status/404", files / "missing.part", WebRequestState::Finished, "404 Not Found"},
      {"/echo", files / "no-such-folder" / "echo.part", WebRequestState::Error, "cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto request = Request(WebMethod::Get, c.path);
    request->StreamToFile(c.file);
    Fetch(request);
    EXPECT_EQ(request->state(), c.state);
    EXPECT_THAT(request->error(), StartsWith(c.error));
    EXPECT_FALSE(std::filesystem::exists(c.file));
  }
}

TEST_F(WebClientTest, BeforeQuitHookDecidesWhetherShutdownStops) {
  auto held = Request(WebMethod::Get, "/hold");
  client().Send(held);
  // A hook that answers false vetoes the shutdown: the client keeps running and the held request
  // stays in flight.
  client().set_beforeQuit([] { return false; });
  EXPECT_FALSE(client().Shutdown());
  EXPECT_TRUE(client().running());
  EXPECT_FALSE(held->isDone());

  // Once the hook agrees, Shutdown ends the requests in flight itself; no frame is needed for held
  // to be aborted.
  client().set_beforeQuit([] { return true; });
  EXPECT_TRUE(client().Shutdown());
  EXPECT_FALSE(client().running());
  EXPECT_EQ(held->state(), WebRequestState::Aborted);

  // After shutdown, sending does not throw but gives a request that ends in Error with its own
  // message.
  auto late = Fetch(Request(WebMethod::Get, "/echo"));
  EXPECT_EQ(late->state(), WebRequestState::Error);
  EXPECT_EQ(late->error(), "web client is shut down");
}

TEST_F(WebClientTest, DestroyingTheRuntimeEndsRequestsInFlight) {
  const auto path = files / "held.part";
  auto held = Request(WebMethod::Get, "/hold");
  auto streamed = Request(WebMethod::Get, "/hold");
  streamed->StreamToFile(path);
  client().Send(held);
  client().Send(streamed);
  // The test gives up its handle to this one, so its state cannot be checked; the destruction
  // itself must cope with it.
  auto dropped = Request(WebMethod::Get, "/hold");
  client().Send(dropped);
  dropped.reset();
  engine().RunFrame();

  // Destroys the client while the server is still holding its answers back. The fixture's
  // destructor resets the pointer again, which does nothing on an empty one.
  runtime.reset();
  for (const auto& request : {held, streamed}) {
    EXPECT_EQ(request->state(), WebRequestState::Aborted);
    EXPECT_EQ(request->error(), "web client shut down");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace qorvale::platform
