// The group calls every service of a test answers the same way: it connects and initialises, and
// offers no further interface.
#pragma once
#include "platform/public/iappsystem.h"

template <class TInterface>
using CFakeAppSystem = CNullAppSystem<TInterface>;
