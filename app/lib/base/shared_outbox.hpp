#pragma once

#include <memory>

#include "core/outbox/outbox.hpp"
#include "platform/runtime/guarded.hpp"

namespace uvy::app {

// The one outbox connection behind the one outbox lock, shared by the tracker thread, the upload
// loop, the account claim and the recent-events command.
using SharedOutbox = std::shared_ptr<runtime::Guarded<Outbox>>;

}  // namespace uvy::app
