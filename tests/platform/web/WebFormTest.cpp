/*
 * Checks how a form becomes a request body. The first tests look at the form alone: the exact
 * multipart text, and a MIME type that is refused. The last one hands forms to requests, where a
 * text-only form turns into fields, while one with binary data becomes a raw body for POST and PUT
 * and is refused for GET and HEAD.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/web/WebForm.h"
#include "platform/web/WebRequest.h"

namespace qorvale::platform {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(WebFormTest, MultipartBodyKeepsThePartsInOrderWithNamesThatCannotBreakTheirLine) {
  WebForm form;
  form.AddField("a\"b\r\nc", "1 2");
  // The s suffix keeps the leading zero byte, at which a plain literal would end. The quote in the
  // file name must come out as %22.
  form.AddBinaryData("f", Bytes("\0\r\n"s), "x\".bin", "image/png");
  // Without a file name and type, the part gets file.dat and application/octet-stream.
  form.AddBinaryData("g", Bytes("z"));
  EXPECT_TRUE(form.multipart());
  EXPECT_EQ(Text(form.MultipartBody("B")),
            "--B\r\n"
            "Content-Disposition: form-data; name=\"a%22b%0D%0Ac\"\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n"
            "1 2\r\n"
            "--B\r\n"
            "Content-Disposition: form-data; name=\"f\"; filename=\"x%22.bin\"\r\n"
            "Content-Type: image/png\r\n\r\n"
            "\0\r\n\r\n"s
            "--B\r\n"
            "Content-Disposition: form-data; name=\"g\"; filename=\"file.dat\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n"
            "z\r\n"
            "--B--\r\n");
}

TEST(WebFormTest, AMimeTypeThatWouldBreakTheHeaderIsRefused) {
  WebForm form;
  EXPECT_THROW(form.AddBinaryData("f", {}, "a", "text/plain\r\nX: y"), std::invalid_argument);
  // The refused part must not stay behind half added.
  EXPECT_TRUE(form.parts().empty());
}

TEST(WebFormTest, RequestsTakeTextFormsAsFieldsAndOthersAsMultipartBodies) {
  WebForm text;
  text.AddField("q", "1");
  WebRequest get(WebMethod::Get, "http://127.0.0.1/x");
  get.SetForm(text);
  EXPECT_EQ(get.fields(), (WebHeaders{{"q", "1"}}));
  EXPECT_TRUE(get.rawBody().empty());

  WebForm mixed;
  mixed.AddField("q", "1");
  mixed.AddBinaryData("f", Bytes("b"));
  for (const WebMethod method : {WebMethod::Post, WebMethod::Put}) {
    WebRequest request(method, "http://127.0.0.1/x");
    request.SetForm(mixed);
    EXPECT_TRUE(request.fields().empty());
    EXPECT_THAT(request.contentType(), ::testing::StartsWith("multipart/form-data; boundary="));
    // The request picks its boundary itself, so it is read back from the content type and given to
    // MultipartBody to build the expected text.
    const std::string boundary = request.contentType().substr(request.contentType().find('=') + 1);
    EXPECT_EQ(Text(request.rawBody()), Text(mixed.MultipartBody(boundary)));
  }
  for (const WebMethod method : {WebMethod::Get, WebMethod::Head}) {
    WebRequest request(method, "http://127.0.0.1/x");
    try {
      request.SetForm(mixed);
      ADD_FAILURE() << "a form with binary data was taken for " << WebMethodName(method);
    } catch (const std::invalid_argument& error) {
      EXPECT_THAT(error.what(), HasSubstr(WebMethodName(method)));
    }
  }
}

}  // namespace
}  // namespace qorvale::platform
