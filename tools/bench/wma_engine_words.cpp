// The one engine word the WMA plug-in reads (the abort flag), for the
// stand-alone benchmark build of wma_decode.
#include "engine/engine_types.hpp"

engine_shared_t engine_shared{};
