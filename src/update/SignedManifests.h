#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/storage/StoredSettings.h"
#include "update/ManifestSignature.h"

// How the version check uses signed manifests: the build's trusted keys, the signature's
// address beside a manifest's, and the newest signed manifest this device has taken.
namespace qorvale::update {

// The [update] trusted_keys setting of the running build.
const std::vector<std::string>& TrustedKeySetting();

// The keys of that setting; throws manifest::TrustedKeyError with a line naming the setting.
manifest::TrustedKeys ParseTrustedKeySetting(const std::vector<std::string>& entries);

// The signature file's address for a manifest address, its query kept at the end.
std::string SignatureAddress(const std::string& manifestAddress);

// The stored settings key of the last signed manifest taken.
inline constexpr char kAcceptedManifestKey[] = "SignedManifest";

// None before the first signed manifest; an unreadable record is logged and counts as none.
std::optional<manifest::AcceptedManifest> ReadAcceptedManifest(
    const platform::StoredSettings& settings);
void StoreAcceptedManifest(platform::StoredSettings& settings,
                           const manifest::AcceptedManifest& accepted);

}  // namespace qorvale::update
