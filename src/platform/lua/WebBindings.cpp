/*
 * Exposes WebForm to scripts: the constructor makes a form held by shared_ptr, and the two methods
 * are thin lambdas that move their converted arguments into it.
 */
#include "platform/lua/WebBindings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/web/WebForm.h"

namespace qorvale::platform::web {

void Register(lua::State& state) {
  using Name = std::optional<std::string>;
  state.Class<WebForm>("WebForm")
      .Base<Object>()
      .Constructor([] { return std::make_shared<WebForm>(); })
      .Method("AddField",
              [](WebForm& form, std::string name, std::string value) {
                form.AddField(std::move(name), std::move(value));
              })
      .Method("AddBinaryData",
              [](WebForm& form, std::string name, std::vector<std::uint8_t> contents, Name fileName,
                 Name mimeType) {
                // The file name and MIME type may be absent; they are handed on as optionals,
                // which leaves absence for WebForm to interpret.
                form.AddBinaryData(std::move(name), std::move(contents), std::move(fileName),
                                   std::move(mimeType));
              });
}

}  // namespace qorvale::platform::web
