// Line-breaking classes of UCS-2 codes (Unicode 3.1 line breaking
// properties). A lookup without state; nothing in the system wraps by it,
// text is wrapped by pixel width.
#pragma once

#include <cstdint>

enum linebreak_class_t : int {
    LB_OP = 0,
    LB_CL = 1,
    LB_QU = 2,
    LB_GL = 3,
    LB_NS = 4,
    LB_EX = 5,
    LB_SY = 6,
    LB_IS = 7,
    LB_PR = 8,
    LB_PO = 9,
    LB_NU = 10,
    LB_AL = 11,
    LB_ID = 12,
    LB_IN = 13,
    LB_HY = 14,
    LB_BA = 15,
    LB_BB = 16,
    LB_B2 = 17,
    LB_ZW = 18,
    LB_CM = 19,
    LB_CR = 20,
    LB_LF = 21,
    LB_CB = 22,
    LB_SG = 23,
    LB_AI = 24,
    // 25 is never returned
    LB_SA = 26,
    LB_SP = 27,
    LB_BK = 28,
};

linebreak_class_t linebreak_class_of(uint16_t code);
