#pragma once

#include <string_view>

namespace qorvale::update {

// Whether a catalogue name would reach a file or folder that the shell keeps for itself in
// the persistent data folder: the stored settings and their journals, the log file, the
// persistent manifest, the screenshot, the web image cache folder, anything named after one
// of them ("settings.db-wal", "version.xml.tmp", "version.xml.corrupt-…"), and the
// temporary names of writes in progress in any folder ("….download", "….tmp", "….part-…").
// Letters are compared without case: the device's file system may not tell them apart.
bool NamesShellFile(std::string_view name);

}  // namespace qorvale::update
