#pragma once

#include "platform/os/accessibility.hpp"
#include "platform/os/displays.hpp"
#include "platform/os/idle.hpp"
#include "platform/os/location.hpp"
#include "platform/os/property_hardware.hpp"
#include "platform/os/window_list.hpp"
#include "platform/os/workspace.hpp"

namespace uvy::os {

// Every desktop service the probes call, as one bundle of references.
struct DesktopServices {
  Workspace& workspace;
  NotificationObservers& workspace_centre;
  NotificationObservers& distributed_centre;
  Accessibility& accessibility;
  WindowList& windows;
  DisplaySource& displays;
  IdleSource& idle;
  PropertyHardware& audio;
  PropertyHardware& camera;
  LocationServices& location;
  WifiClient& wifi;
};

}  // namespace uvy::os
