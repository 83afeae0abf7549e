#pragma once
// The tests' secret store: what the settings store puts there is what a desktop secret
// service would hold, and the test can look.
#include "app/SecretStore.h"

namespace corvane::testing {

using FakeSecretStore = TMemorySecretStore;

} // namespace corvane::testing
