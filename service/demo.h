// The data of the demo accounts.
#pragma once

#include <cstdint>

namespace standin {

class Store;

// Groups, trackers and activations that show every form of a tracker row, for
// the demo account; a smaller set of its own for the second account.
void addDemoData(Store& store, std::int64_t demoAccount, std::int64_t secondAccount);

} // namespace standin
