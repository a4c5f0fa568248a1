// Arabic contextual shaping and bidirectional reordering for display.
//
// Shaping replaces each Arabic letter by the presentation form its
// neighbours call for. Reordering follows the bidirectional algorithm in its
// form before isolates: explicit embeddings and overrides, weak and neutral
// types resolved by two state machines, implicit levels, then one line per
// paragraph with trailing white space reset, brackets mirrored and runs
// reversed. Every explicit code and boundary neutral stays in the text.
#include "screen/bidi.hpp"

#include <algorithm>
#include <array>

namespace {

// ---------------------------------------------------------------------------
// Presentation forms.
//
// The forms of the basic Arabic letters follow one another in Presentation
// Forms-B from U+FE80 in the order isolated, final, initial, medial, as many
// as the letter's joining type has: U (no joining) one, R (joins to the
// right only) two, D (joins both ways) four. The Persian letters sit in
// Forms-A at their own starts.
constexpr const char arabic_joining_0621[] = "URRRRDRDRDDDDDRRRRDDDDDDDD"; // U+0621..U+063A
constexpr const char arabic_joining_0641[] = "DDDDDDDRRD";                 // U+0641..U+064A

struct persian_letter_t {
    uint16_t letter;
    uint16_t first_form;
    char joining;
};
constexpr persian_letter_t persian_letters[] = {
    {0x067E, 0xFB56, 'D'}, {0x0686, 0xFB7A, 'D'}, {0x0698, 0xFB8A, 'R'},
    {0x06A9, 0xFB8E, 'D'}, {0x06AF, 0xFB92, 'D'},
};

constexpr void put_forms(uint16_t (&row)[5], uint16_t letter, uint16_t first, char joining)
{
    row[0] = letter;
    row[ARABIC_FORM_ISOLATED] = first;
    if (joining != 'U')
        row[ARABIC_FORM_FINAL] = static_cast<uint16_t>(first + 1);
    if (joining == 'D') {
        row[ARABIC_FORM_INITIAL] = static_cast<uint16_t>(first + 2);
        row[ARABIC_FORM_MEDIAL] = static_cast<uint16_t>(first + 3);
    }
}

constexpr int forms_of(char joining)
{
    return joining == 'U' ? 1 : joining == 'R' ? 2 : 4;
}

constexpr arabic_form_table_t build_form_table()
{
    arabic_form_table_t t{};
    int row = 0;
    uint16_t next = 0xFE80;
    for (int k = 0; arabic_joining_0621[k] != 0; ++k) {
        put_forms(t.rows[row++], static_cast<uint16_t>(0x0621 + k), next, arabic_joining_0621[k]);
        next = static_cast<uint16_t>(next + forms_of(arabic_joining_0621[k]));
    }
    for (int k = 0; arabic_joining_0641[k] != 0; ++k) {
        put_forms(t.rows[row++], static_cast<uint16_t>(0x0641 + k), next, arabic_joining_0641[k]);
        next = static_cast<uint16_t>(next + forms_of(arabic_joining_0641[k]));
    }
    for (const persian_letter_t& p : persian_letters)
        put_forms(t.rows[row++], p.letter, p.first_form, p.joining);
    // Farsi yeh is drawn with the forms of alef maksura (final, isolated) and
    // yeh (medial, initial): no dots below at the end of a word.
    uint16_t(&yeh)[5] = t.rows[row++];
    yeh[0] = 0x06CC;
    yeh[ARABIC_FORM_FINAL] = 0xFEF0;
    yeh[ARABIC_FORM_MEDIAL] = 0xFEF4;
    yeh[ARABIC_FORM_INITIAL] = 0xFEF3;
    yeh[ARABIC_FORM_ISOLATED] = 0xFEEF;
    return t;
}

constexpr uint16_t lam = 0x0644;

// The lam-alef ligatures by alef (madda, hamza above, hamza below, plain):
// isolated form, final form.
struct lam_alef_t {
    uint16_t alef;
    uint16_t isolated;
    uint16_t final_form;
};
constexpr lam_alef_t lam_alef[] = {
    {0x0622, 0xFEF5, 0xFEF6},
    {0x0623, 0xFEF7, 0xFEF8},
    {0x0625, 0xFEF9, 0xFEFA},
    {0x0627, 0xFEFB, 0xFEFC},
};

// How the previous output unit was written.
enum shape_state_t : int {
    SHAPE_NONE = 0,
    SHAPE_FINAL = 1,
    SHAPE_MEDIAL = 2,
    SHAPE_INITIAL = 3,
    SHAPE_ISOLATED = 4,
};

// ---------------------------------------------------------------------------
// Work areas of the reordering engine and its output buffer.

constexpr size_t work_units = bidi_max_units + 1;
uint8_t bidi_work_levels[work_units];
int bidi_work_classes[work_units];
uint16_t bidi_work_chars[work_units];
uint16_t bidi_out_buffer[bidi_max_units + 1];
uint16_t bidi_out_len;

constexpr int no_class = -1;

inline int direction_of_level(int level)
{
    return (level & 1) ? BIDI_R : BIDI_L;
}

// ---------------------------------------------------------------------------
// The two resolution machines. A cell holds the next state and the action:
// class given to the deferred run, 'I' when the current unit joins the run,
// class given to the current unit; '-' for none.

struct machine_cell_t {
    uint8_t next;
    char action[4];
};

enum weak_state_t : uint8_t {
    W_XA, W_XR, W_XL, W_AO, W_RO, W_LO, W_RT, W_LT, W_CN, W_RA,
    W_RE, W_LA, W_LE, W_AC, W_RC, W_RS, W_LC, W_LS, W_RET, W_LET,
};

// Columns: ON L R AN EN AL NSM CS ES ET. In the weak machine N is ON, A is
// AN, E is EN.
constexpr machine_cell_t bidi_weak_table[20][10] = {
    /* xa */ {{W_AO, "---"}, {W_XL, "---"}, {W_XR, "---"}, {W_CN, "---"}, {W_CN, "--A"},
              {W_XA, "--R"}, {W_XA, "--R"}, {W_AO, "--N"}, {W_AO, "--N"}, {W_AO, "--N"}},
    /* xr */ {{W_RO, "---"}, {W_XL, "---"}, {W_XR, "---"}, {W_RA, "---"}, {W_RE, "--E"},
              {W_XA, "--R"}, {W_XR, "--R"}, {W_RO, "--N"}, {W_RO, "--N"}, {W_RT, "-I-"}},
    /* xl */ {{W_LO, "---"}, {W_XL, "---"}, {W_XR, "---"}, {W_LA, "---"}, {W_LE, "--L"},
              {W_XA, "--R"}, {W_XL, "--L"}, {W_LO, "--N"}, {W_LO, "--N"}, {W_LT, "-I-"}},
    /* ao */ {{W_AO, "---"}, {W_XL, "---"}, {W_XR, "---"}, {W_CN, "---"}, {W_CN, "--A"},
              {W_XA, "--R"}, {W_AO, "--N"}, {W_AO, "--N"}, {W_AO, "--N"}, {W_AO, "--N"}},
    /* ro */ {{W_RO, "---"}, {W_XL, "---"}, {W_XR, "---"}, {W_RA, "---"}, {W_RE, "--E"},
              {W_XA, "--R"}, {W_RO, "--N"}, {W_RO, "--N"}, {W_RO, "--N"}, {W_RT, "-I-"}},
    /* lo */ {{W_LO, "---"}, {W_XL, "---"}, {W_XR, "---"}, {W_LA, "---"}, {W_LE, "--L"},
              {W_XA, "--R"}, {W_LO, "--N"}, {W_LO, "--N"}, {W_LO, "--N"}, {W_LT, "-I-"}},
    /* rt */ {{W_RO, "N--"}, {W_XL, "N--"}, {W_XR, "N--"}, {W_RA, "N--"}, {W_RE, "E-E"},
              {W_XA, "N-R"}, {W_RT, "-I-"}, {W_RO, "N-N"}, {W_RO, "N-N"}, {W_RT, "-I-"}},
    /* lt */ {{W_LO, "N--"}, {W_XL, "N--"}, {W_XR, "N--"}, {W_LA, "N--"}, {W_LE, "L-L"},
              {W_XA, "N-R"}, {W_LT, "-I-"}, {W_LO, "N-N"}, {W_LO, "N-N"}, {W_LT, "-I-"}},
    /* cn */ {{W_AO, "---"}, {W_XL, "---"}, {W_XR, "---"}, {W_CN, "---"}, {W_CN, "--A"},
              {W_XA, "--R"}, {W_CN, "--A"}, {W_AC, "-I-"}, {W_AO, "--N"}, {W_AO, "--N"}},
    /* ra */ {{W_RO, "---"}, {W_XL, "---"}, {W_XR, "---"}, {W_RA, "---"}, {W_RE, "--E"},
              {W_XA, "--R"}, {W_RA, "--A"}, {W_RC, "-I-"}, {W_RO, "--N"}, {W_RT, "-I-"}},
    /* re */ {{W_RO, "---"}, {W_XL, "---"}, {W_XR, "---"}, {W_RA, "---"}, {W_RE, "--E"},
              {W_XA, "--R"}, {W_RE, "--E"}, {W_RS, "-I-"}, {W_RS, "-I-"}, {W_RET, "--E"}},
    /* la */ {{W_LO, "---"}, {W_XL, "---"}, {W_XR, "---"}, {W_LA, "---"}, {W_LE, "--L"},
              {W_XA, "--R"}, {W_LA, "--A"}, {W_LC, "-I-"}, {W_LO, "--N"}, {W_LT, "-I-"}},
    /* le */ {{W_LO, "---"}, {W_XL, "---"}, {W_XR, "---"}, {W_LA, "---"}, {W_LE, "--L"},
              {W_XA, "--R"}, {W_LE, "--L"}, {W_LS, "-I-"}, {W_LS, "-I-"}, {W_LET, "--L"}},
    /* ac */ {{W_AO, "N--"}, {W_XL, "N--"}, {W_XR, "N--"}, {W_CN, "A--"}, {W_CN, "A-A"},
              {W_XA, "N-R"}, {W_AO, "N-N"}, {W_AO, "N-N"}, {W_AO, "N-N"}, {W_AO, "N-N"}},
    /* rc */ {{W_RO, "N--"}, {W_XL, "N--"}, {W_XR, "N--"}, {W_RA, "A--"}, {W_RE, "N-E"},
              {W_XA, "N-R"}, {W_RO, "N-N"}, {W_RO, "N-N"}, {W_RO, "N-N"}, {W_RT, "NI-"}},
    /* rs */ {{W_RO, "N--"}, {W_XL, "N--"}, {W_XR, "N--"}, {W_RA, "N--"}, {W_RE, "E-E"},
              {W_XA, "N-R"}, {W_RO, "N-N"}, {W_RO, "N-N"}, {W_RO, "N-N"}, {W_RT, "NI-"}},
    /* lc */ {{W_LO, "N--"}, {W_XL, "N--"}, {W_XR, "N--"}, {W_LA, "A--"}, {W_LE, "N-L"},
              {W_XA, "N-R"}, {W_LO, "N-N"}, {W_LO, "N-N"}, {W_LO, "N-N"}, {W_LT, "NI-"}},
    /* ls */ {{W_LO, "N--"}, {W_XL, "N--"}, {W_XR, "N--"}, {W_LA, "N--"}, {W_LE, "L-L"},
              {W_XA, "N-R"}, {W_LO, "N-N"}, {W_LO, "N-N"}, {W_LO, "N-N"}, {W_LT, "NI-"}},
    /* ret */ {{W_RO, "---"}, {W_XL, "---"}, {W_XR, "---"}, {W_RA, "---"}, {W_RE, "--E"},
               {W_XA, "--R"}, {W_RET, "--E"}, {W_RO, "--N"}, {W_RO, "--N"}, {W_RET, "--E"}},
    /* let */ {{W_LO, "---"}, {W_XL, "---"}, {W_XR, "---"}, {W_LA, "---"}, {W_LE, "--L"},
               {W_XA, "--R"}, {W_LET, "--L"}, {W_LO, "--N"}, {W_LO, "--N"}, {W_LET, "--L"}},
};

enum neutral_state_t : uint8_t { N_R, N_L, N_RN, N_LN, N_A, N_NA };

// Columns: ON L R AN EN. In the run position E is the direction of the
// current level.
constexpr machine_cell_t bidi_neutral_table[6][5] = {
    /* r  */ {{N_RN, "-I-"}, {N_L, "---"}, {N_R, "---"}, {N_R, "---"}, {N_R, "---"}},
    /* l  */ {{N_LN, "-I-"}, {N_L, "---"}, {N_R, "---"}, {N_A, "---"}, {N_L, "--L"}},
    /* rn */ {{N_RN, "-I-"}, {N_L, "E--"}, {N_R, "R--"}, {N_R, "R--"}, {N_R, "R--"}},
    /* ln */ {{N_LN, "-I-"}, {N_L, "L--"}, {N_R, "E--"}, {N_A, "E--"}, {N_L, "L-L"}},
    /* a  */ {{N_NA, "-I-"}, {N_L, "---"}, {N_R, "---"}, {N_A, "---"}, {N_L, "--L"}},
    /* na */ {{N_NA, "-I-"}, {N_L, "E--"}, {N_R, "R--"}, {N_A, "R--"}, {N_L, "E--"}},
};

// The class an action letter stands for; level_direction replaces E where
// the machine means the direction of the current level.
int action_class(char letter, int level_direction)
{
    switch (letter) {
    case 'N': return BIDI_ON;
    case 'A': return BIDI_AN;
    case 'E': return level_direction;
    case 'L': return BIDI_L;
    case 'R': return BIDI_R;
    default: return no_class;
    }
}

void settle_run(int* cls, size_t end, size_t run, int cls_run)
{
    for (size_t k = end - run; k < end; ++k)
        cls[k] = cls_run;
}

// Rules X1-X9 over units [pos, n) at `level`. `nest` counts the embedding
// codes seen (also those too deep to take effect), so that each PDF closes
// the code it belongs to. Returns the index after which the caller resumes:
// the PDF that closed this scan, or n - 1.
size_t resolve_explicit(int* cls, uint8_t* lev, size_t pos, size_t n, int level, int override_class,
                        int nest, bool nested)
{
    const int nest_at_start = nest;
    size_t k = pos;
    for (; k < n; ++k) {
        const int c = cls[k];
        if (c == BIDI_RLE || c == BIDI_RLO || c == BIDI_LRE || c == BIDI_LRO) {
            ++nest;
            cls[k] = BIDI_BN;
            const bool rtl = c == BIDI_RLE || c == BIDI_RLO;
            const int next = rtl ? ((level + 1) | 1) : ((level + 2) & ~1);
            if (next <= bidi_max_level) {
                lev[k] = static_cast<uint8_t>(next);
                const int inner_override =
                    c == BIDI_RLO ? BIDI_R : c == BIDI_LRO ? BIDI_L : no_class;
                k = resolve_explicit(cls, lev, k + 1, n, next, inner_override, nest, true);
                --nest;
                continue;
            }
            lev[k] = static_cast<uint8_t>(level);
            continue;
        }
        bool closes = false;
        if (c == BIDI_PDF) {
            cls[k] = BIDI_BN;
            if (nest > nest_at_start)
                --nest;
            else if (nested)
                closes = true;
        }
        lev[k] = static_cast<uint8_t>(level);
        if (override_class != no_class && cls[k] != BIDI_BN)
            cls[k] = override_class;
        if (closes)
            return k;
    }
    return k - 1;
}

// Rules W1-W7.
void resolve_weak(int* cls, uint8_t* lev, size_t n, int base)
{
    int state = (base & 1) ? W_XR : W_XL;
    int level = base;
    size_t run = 0;
    for (size_t k = 0; k < n; ++k) {
        int c = cls[k];
        if (c == BIDI_BN) {
            lev[k] = static_cast<uint8_t>(level);
            if (k + 1 == n && level != base) {
                c = direction_of_level(level);
            } else if (k + 1 < n && lev[k + 1] != level && cls[k + 1] != BIDI_BN) {
                const int higher = std::max<int>(level, lev[k + 1]);
                lev[k] = static_cast<uint8_t>(higher);
                c = direction_of_level(higher);
                level = lev[k + 1];
            } else {
                if (run != 0)
                    ++run;
                continue;
            }
            cls[k] = c;
        }
        if (c < BIDI_ON || c > BIDI_ET)
            c = BIDI_ON;
        const machine_cell_t& cell = bidi_weak_table[state][c];
        const int run_class = action_class(cell.action[0], BIDI_EN);
        if (run_class != no_class) {
            settle_run(cls, k, run, run_class);
            run = 0;
        }
        const int unit_class = action_class(cell.action[2], BIDI_EN);
        if (unit_class != no_class)
            cls[k] = unit_class;
        if (cell.action[1] == 'I')
            ++run;
        state = cell.next;
    }
    const int run_class =
        action_class(bidi_weak_table[state][direction_of_level(level)].action[0], BIDI_EN);
    if (run_class != no_class)
        settle_run(cls, n, run, run_class);
}

// Rules N1-N2.
void resolve_neutral(int* cls, const uint8_t* lev, size_t n, int base)
{
    int state = (base & 1) ? N_R : N_L;
    int level = base;
    size_t run = 0;
    for (size_t k = 0; k < n; ++k) {
        int c = cls[k];
        if (c == BIDI_BN) {
            if (run != 0)
                ++run;
            continue;
        }
        if (c < BIDI_ON || c > BIDI_EN)
            c = BIDI_ON;
        const machine_cell_t& cell = bidi_neutral_table[state][c];
        const int run_class = action_class(cell.action[0], direction_of_level(level));
        if (run_class != no_class) {
            settle_run(cls, k, run, run_class);
            run = 0;
        }
        const int unit_class = action_class(cell.action[2], direction_of_level(level));
        if (unit_class != no_class)
            cls[k] = unit_class;
        if (cell.action[1] == 'I')
            ++run;
        state = cell.next;
        level = lev[k];
    }
    const int dir = direction_of_level(level);
    const int run_class = action_class(bidi_neutral_table[state][dir].action[0], dir);
    if (run_class != no_class)
        settle_run(cls, n, run, run_class);
}

// Rules I1-I2.
void resolve_implicit(const int* cls, uint8_t* lev, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        const int c = cls[k];
        if (c == BIDI_BN)
            continue;
        if ((lev[k] & 1) == 0) {
            if (c == BIDI_R)
                lev[k] = static_cast<uint8_t>(lev[k] + 1);
            else if (c == BIDI_AN || c == BIDI_EN)
                lev[k] = static_cast<uint8_t>(lev[k] + 2);
        } else if (c == BIDI_L || c == BIDI_AN || c == BIDI_EN) {
            lev[k] = static_cast<uint8_t>(lev[k] + 1);
        }
    }
}

// Rule L1 on one line; cls holds the classes as the text has them.
void reset_line_end(const int* cls, uint8_t* lev, size_t n, int base)
{
    size_t run = 0;
    int before = base;
    for (size_t k = 0; k < n; ++k) {
        switch (cls[k]) {
        case BIDI_WS:
            ++run;
            break;
        case BIDI_RLE:
        case BIDI_LRE:
        case BIDI_RLO:
        case BIDI_LRO:
        case BIDI_PDF:
        case BIDI_BN:
            lev[k] = static_cast<uint8_t>(before);
            ++run;
            break;
        case BIDI_S:
            for (size_t j = k - run; j < k; ++j)
                lev[j] = static_cast<uint8_t>(base);
            run = 0;
            lev[k] = static_cast<uint8_t>(base);
            break;
        default:
            run = 0;
            break;
        }
        before = lev[k];
    }
    for (size_t j = n - run; j < n; ++j)
        lev[j] = static_cast<uint8_t>(base);
}

uint16_t mirror_of(uint16_t c)
{
    switch (c) {
    case '(': return ')';
    case ')': return '(';
    case '<': return '>';
    case '>': return '<';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    default: return c;
    }
}

// Rule L2: reverse the sequence at `level` and above starting at ch[0], after
// its parts above `level` were handled one level up. Returns its length.
size_t reorder_level(uint16_t* ch, const uint8_t* lev, size_t n, int level, bool reverse)
{
    reverse = reverse || (level & 1);
    size_t k = 0;
    while (k < n && lev[k] >= level) {
        if (lev[k] > level)
            k += reorder_level(ch + k, lev + k, n - k, level + 1, reverse);
        else
            ++k;
    }
    if (reverse)
        std::reverse(ch, ch + k);
    return k;
}

void reorder_line(uint16_t* ch, const uint8_t* lev, size_t n, int base)
{
    size_t k = 0;
    while (k < n) {
        const size_t done = reorder_level(ch + k, lev + k, n - k, base, false);
        k += done != 0 ? done : 1;
    }
}

int emit_separator(bidi_paragraph_t* par, size_t pos)
{
    const bidi_line_t line{bidi_line_chars, par->text + pos, 1};
    return par->output(&line);
}

// One paragraph: units [start, start + n) of the record, none of class B.
int resolve_paragraph(bidi_paragraph_t* par, size_t start, size_t n, int base)
{
    const uint16_t* text = par->text + start;
    int* cls = par->classes + start;
    uint8_t* lev = par->levels + start;
    uint16_t* ch = par->chars + start;

    for (size_t k = 0; k < n; ++k) {
        const int c = bidi_class_of(text[k]);
        cls[k] = (c == BIDI_S || c == BIDI_WS) ? BIDI_ON : c;
    }
    resolve_explicit(cls, lev, 0, n, base, no_class, 0, false);
    resolve_weak(cls, lev, n, base);
    resolve_neutral(cls, lev, n, base);
    resolve_implicit(cls, lev, n);

    for (size_t k = 0; k < n; ++k) {
        cls[k] = bidi_class_of(text[k]);
        ch[k] = text[k];
    }
    reset_line_end(cls, lev, n, base);
    for (size_t k = 0; k < n; ++k) {
        if (lev[k] & 1)
            ch[k] = mirror_of(ch[k]);
    }
    reorder_line(ch, lev, n, base);

    const bidi_line_t line{bidi_line_chars, ch, static_cast<uint16_t>(n)};
    return par->output(&line);
}

size_t ucs2_length(const uint16_t* s)
{
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

} // namespace

const arabic_form_table_t arabic_form_table = build_form_table();

uint16_t arabic_form(uint16_t letter, int form)
{
    if (letter == 0 || form < ARABIC_FORM_FINAL || form > ARABIC_FORM_ISOLATED)
        return 0;
    for (const auto& row : arabic_form_table.rows) {
        if (row[0] == letter)
            return row[form];
    }
    return 0;
}

uint16_t arabic_shape(uint16_t* dst, uint16_t dst_count, const uint16_t* src, size_t src_count)
{
    size_t i = 0;
    int state = SHAPE_NONE;
    uint16_t p = 0;
    // Write c as the start of a possible joining run.
    auto start_run = [&](uint16_t c) {
        if (uint16_t f = arabic_form(c, ARABIC_FORM_INITIAL)) {
            dst[i++] = f;
            state = SHAPE_INITIAL;
        } else if (uint16_t g = arabic_form(c, ARABIC_FORM_ISOLATED)) {
            dst[i++] = g;
            state = SHAPE_ISOLATED;
        } else {
            dst[i++] = c;
            state = SHAPE_NONE;
        }
    };
    for (size_t s = 0; s < src_count && i < dst_count; ++s) {
        const uint16_t c = src[s];
        if (state == SHAPE_MEDIAL || state == SHAPE_INITIAL) {
            if (uint16_t m = arabic_form(c, ARABIC_FORM_MEDIAL)) {
                dst[i++] = m;
                state = SHAPE_MEDIAL;
            } else if (uint16_t f = arabic_form(c, ARABIC_FORM_FINAL)) {
                const lam_alef_t* lig = nullptr;
                if (p == lam) {
                    for (const lam_alef_t& la : lam_alef) {
                        if (la.alef == c)
                            lig = &la;
                    }
                }
                if (lig != nullptr)
                    dst[i - 1] = state == SHAPE_MEDIAL ? lig->final_form : lig->isolated;
                else
                    dst[i++] = f;
                state = SHAPE_FINAL;
            } else {
                const uint16_t prev = arabic_form(
                    p, state == SHAPE_MEDIAL ? ARABIC_FORM_FINAL : ARABIC_FORM_ISOLATED);
                if (prev != 0)
                    dst[i - 1] = prev;
                start_run(c);
            }
        } else {
            start_run(c);
        }
        p = c;
    }
    if (state == SHAPE_MEDIAL || state == SHAPE_INITIAL) {
        const uint16_t last =
            arabic_form(p, state == SHAPE_MEDIAL ? ARABIC_FORM_FINAL : ARABIC_FORM_ISOLATED);
        if (last != 0)
            dst[i - 1] = last;
    }
    dst[i] = 0;
    return static_cast<uint16_t>(i);
}

#include "screen/bidi_class_data.inc"

bidi_class_t bidi_class_of(uint16_t code)
{
    return bidi_class_lookup(code);
}

int bidi_run(bidi_paragraph_t* par)
{
    int base;
    if (par->hint == BIDI_L) {
        base = 0;
    } else if (par->hint == BIDI_R || par->hint == BIDI_AL) {
        base = 1;
    } else {
        base = 0;
        for (size_t k = 0; k < par->length; ++k) {
            const int c = bidi_class_of(par->text[k]);
            if (c == BIDI_L)
                break;
            if (c == BIDI_R || c == BIDI_AL) {
                base = 1;
                break;
            }
        }
    }
    size_t k = 0;
    while (k < par->length) {
        if (bidi_class_of(par->text[k]) == BIDI_B) {
            if (!emit_separator(par, k))
                return 0;
            ++k;
            continue;
        }
        size_t end = k;
        while (end < par->length && bidi_class_of(par->text[end]) != BIDI_B)
            ++end;
        if (!resolve_paragraph(par, k, end - k, base))
            return 0;
        k = end;
    }
    return 1;
}

int bidi_output_cb(const bidi_line_t* line)
{
    for (uint16_t k = 0; k < line->count; ++k) {
        bidi_out_buffer[bidi_out_len++] = line->chars[k];
        if (bidi_out_len >= bidi_max_units) {
            bidi_out_buffer[bidi_max_units] = 0;
            return 0;
        }
    }
    return 1;
}

void bidi_reorder_to_buffer(const uint16_t* text)
{
    // The work areas hold 1025 units; a longer text (only possible with a
    // capacity above 1024) is cut to what they hold.
    const size_t length = std::min(ucs2_length(text), work_units);
    if (length == 0) {
        bidi_out_len = 0;
        return;
    }
    std::fill(std::begin(bidi_out_buffer), std::end(bidi_out_buffer), uint16_t{0});
    bidi_out_len = 0;
    bidi_paragraph_t par{text,
                         static_cast<uint16_t>(length),
                         BIDI_AL,
                         bidi_work_levels,
                         bidi_work_classes,
                         bidi_work_chars,
                         bidi_output_cb};
    bidi_run(&par);
    bidi_out_buffer[bidi_out_len] = 0;
}

uint16_t bidi_to_visual(uint16_t* dst, uint16_t capacity, const uint16_t* src)
{
    arabic_shape(dst, capacity, src, ucs2_length(src));
    bidi_reorder_to_buffer(dst);
    if (static_cast<int>(bidi_out_len) <= static_cast<int>(capacity) - 1) {
        std::copy(bidi_out_buffer, bidi_out_buffer + bidi_out_len, dst);
        dst[bidi_out_len] = 0;
        return bidi_out_len;
    }
    return 0;
}

const uint16_t* bidi_out_text()
{
    return bidi_out_buffer;
}

uint16_t bidi_out_length()
{
    return bidi_out_len;
}
