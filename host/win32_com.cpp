// Win32 only; no Qt here.
#include "win32_prelude.h"

#include <objbase.h>

#include "win32_com.h"

namespace tolvane::host::win32 {

void enterComApartment()
{
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void leaveComApartment()
{
    CoUninitialize();
}

}  // namespace tolvane::host::win32
