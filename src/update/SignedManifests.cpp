/*
 * Builds a signature's address from a manifest's, turns the configured key strings into keys, and
 * keeps the last accepted signed manifest as one string in the stored settings. The reader and the
 * writer of that string share one text format, so a change to either must be made in both.
 */
#include "update/SignedManifests.h"

#include <charconv>
#include <string_view>

#include "core/LogGate.h"
#include "core/ShellSettings.h"

namespace qorvale::update {

const std::vector<std::string>& TrustedKeySetting() {
  return core::Settings().trustedKeys;
}

manifest::TrustedKeys ParseTrustedKeySetting(const std::vector<std::string>& entries) {
  try {
    return manifest::TrustedKeys::Parse(entries);
  } catch (const manifest::TrustedKeyError& error) {
    // The exception keeps its type, so handlers for it still match; only its text gains the
    // setting's name.
    throw manifest::TrustedKeyError(std::string("update.trusted_keys: ") + error.what());
  }
}

std::string SignatureAddress(const std::string& manifestAddress) {
  const std::size_t query = manifestAddress.find('?');
  std::string address = manifestAddress;
  // The suffix goes before the query: "m.xml?v=3" becomes "m.xml", the suffix, then "?v=3".
  // Without a query it goes at the end.
  address.insert(query == std::string::npos ? address.size() : query, manifest::kSignatureSuffix);
  return address;
}

// One value, "<ver> <signed time>", so that a crash never stores one without the other.
std::optional<manifest::AcceptedManifest> ReadAcceptedManifest(
    const platform::StoredSettings& settings) {
  if (!settings.HasKey(kAcceptedManifestKey)) {
    return std::nullopt;
  }
  const std::string text = settings.GetString(kAcceptedManifestKey);
  const std::size_t space = text.find(' ');
  manifest::AcceptedManifest accepted;
  const char* verEnd = text.data() + (space == std::string::npos ? text.size() : space);
  const auto parsed = std::from_chars(text.data(), verEnd, accepted.ver);
  const auto signedAt = space == std::string::npos
                            ? std::nullopt
                            : manifest::ParseSignedTime(std::string_view(text).substr(space + 1));
  // The number must fill all the text before the space: for "12x" from_chars reads 12 but stops at
  // the x, so the record is refused. A record without a space has no signed time and is refused
  // too.
  if (parsed.ec != std::errc() || parsed.ptr != verEnd || !signedAt) {
    core::LogError("stored " + std::string(kAcceptedManifestKey) + " \"" + text +
                   "\" is unreadable; any signed manifest is taken");
    return std::nullopt;
  }
  accepted.signedAt = *signedAt;
  return accepted;
}

void StoreAcceptedManifest(platform::StoredSettings& settings,
                           const manifest::AcceptedManifest& accepted) {
  settings.SetString(kAcceptedManifestKey, std::to_string(accepted.ver) + " " +
                                               manifest::FormatSignedTime(accepted.signedAt));
}

}  // namespace qorvale::update
