#pragma once

class IToast;
class INavigator;

// The user-feedback facilities used by the process-wide helpers (HttpUtils,
// AppCommon.dealRes). The application installs its implementations at start;
// tests install recording doubles. Until then the calls go nowhere.
namespace Facilities {

void install(IToast *toast, INavigator *navigator);
void uninstall();

IToast &toast();
INavigator &navigator();

} // namespace Facilities
