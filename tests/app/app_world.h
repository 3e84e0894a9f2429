#pragma once
// The whole program's composition on faked services, for the tests of the application layer.

#include <memory>

#include "app/app_context.h"
#include "support/fakes.h"

namespace movarix::test {

struct AppWorld : FakeWorld {
  std::unique_ptr<AppContext> ctx = std::make_unique<AppContext>(services, &cameras);
};

}  // namespace movarix::test
