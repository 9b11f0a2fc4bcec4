#include "app/settings/port_setting.h"

#include "app/settings/number_setting.h"

namespace kelvane {

std::uint32_t readPortSetting(SettingsStore& store) {
  return numberSettingOrDefault(store, settingEntry(kPortSettingName));
}

void writePortSetting(SettingsStore& store, std::uint32_t currentPort, std::ostream& out) {
  if (!store.openForWriting()) {
    out << "Error2 writing to Registry.";
    return;
  }
  if (store.writeNumber(kPortSettingName, currentPort)) {
    out << "Success writing to Registry.";
  } else {
    out << "Error writing to Registry.";
  }
}

}  // namespace kelvane
