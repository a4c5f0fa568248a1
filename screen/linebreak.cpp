// Line-breaking class lookup: generated range tests over the Unicode 3.1
// data (screen/linebreak_class_data.inc), no table in memory.
#include "screen/linebreak.hpp"

#include "screen/linebreak_class_data.inc"

linebreak_class_t linebreak_class_of(uint16_t code)
{
    return linebreak_class_lookup(code);
}
