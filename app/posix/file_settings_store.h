// The settings store on Linux: one file per value in a folder of its own, by default
// $XDG_CONFIG_HOME/Morwen/Kelvane/ (~/.config/Morwen/Kelvane/ when that is not set).
// A number is kept as its decimal text, a text as itself. A write replaces the file whole
// (temporary file in the same folder, synced, renamed over the old one), so a reader sees
// the old value or the new one, never a part. Files are created readable and writable by
// the user only, missing folders accessible by the user only. Not thread-safe: one owner.
#pragma once

#include <string>

#include "app/settings/settings_store.h"

namespace kelvane {

class FileSettingsStore : public SettingsStore {
 public:
  // The store in defaultSettingsFolder().
  FileSettingsStore();
  // The store in folder (tests, or a caller with its own place).
  explicit FileSettingsStore(std::string folder);

  // $XDG_CONFIG_HOME/Morwen/Kelvane when XDG_CONFIG_HOME is an absolute path, else
  // $HOME/.config/Morwen/Kelvane (the home folder from the user database when HOME is not
  // set); empty when no home folder can be found.
  static std::string defaultSettingsFolder();

  const std::string& folder() const { return folder_; }
  // Where the value name lives (whether or not it exists).
  std::string pathOf(const std::string& name) const;

  std::optional<std::uint32_t> readNumber(const std::string& name) override;
  std::optional<std::string> readText(const std::string& name) override;
  bool writeNumber(const std::string& name, std::uint32_t value) override;
  bool writeText(const std::string& name, const std::string& value) override;
  // Creates the folder and its missing parents (mode 0700); false when that fails.
  bool openForWriting() override;
  // "The value of the setting NAME (its path)".
  std::string describe(const std::string& name) const override;

 private:
  bool replaceFile(const std::string& name, const std::string& content);

  std::string folder_;
};

}  // namespace kelvane
