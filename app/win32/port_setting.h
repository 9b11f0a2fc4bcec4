// The stored port: the registry value "port" (REG_DWORD) under the current user's key.
// User-interface thread only.
#pragma once

namespace kelvane::win32 {

// The stored port, or 9002 when there is none.
int readPortSetting();

// Stores currentPort and reports the outcome on standard output, without a line end:
// "Success writing to Registry.", "Error2 writing to Registry." (the key could not be created
// or opened) or "Error writing to Registry." (the value could not be set).
void writePortSetting();

}  // namespace kelvane::win32
