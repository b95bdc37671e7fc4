#pragma once

// The whole shell surface in one include.

#include "platform/shell/app.hpp"
#include "platform/shell/command.hpp"
#include "platform/shell/config.hpp"
#include "platform/shell/desktop.hpp"
#include "platform/shell/event.hpp"
#include "platform/shell/menu.hpp"
#include "platform/shell/origin.hpp"
#include "platform/shell/page.hpp"
#include "platform/shell/shortcut.hpp"
#include "platform/shell/types.hpp"
#include "platform/shell/window.hpp"
