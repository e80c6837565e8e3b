// Overlay window and the title banner.
#include "screen/overlay.h"

#include <cstring>

#include "console/console.h"
#include "screen/screen.h"

Overlay g_overlay;

// The credit line is exactly 40 characters between the bars.
static constexpr char BANNER_TITLE[] = "          Tarvik Install 2.00           ";
static constexpr char BANNER_CREDIT[] = "   text-mode installer for Tarvik Chat  ";
// banner_row copies text[0] to text[39] into cells 1 to 40, so each text must be exactly 40
// characters; the terminating NUL is never copied.
static_assert(sizeof BANNER_TITLE - 1 == 40 && sizeof BANNER_CREDIT - 1 == 40, "banner rows are 40 wide");

// One banner row: an end character, 40 fill characters (or text), an end.
static constexpr BannerRow banner_row(uint8_t first, uint8_t fill, uint8_t last, const char *text) {
    BannerRow row{};
    row[0] = first;
    for (int i = 1; i < BANNER_WIDTH - 1; i++) row[i] = text ? uint8_t(text[i - 1]) : fill;
    row[BANNER_WIDTH - 1] = last;
    return row;
}

// Top frame edge, title row, credit row, bottom frame edge; the text rows pass fill 0, which
// banner_row ignores when text is given.
const std::array<BannerRow, 4> banner_rows = {
    banner_row(0xD5, 0xCD, 0xB8, nullptr),
    banner_row(0xB3, 0, 0xB3, BANNER_TITLE),
    banner_row(0xB3, 0, 0xB3, BANNER_CREDIT),
    banner_row(0xC0, 0xC4, 0xD9, nullptr),
};

// The banner's note (show_banner_note), drawn with it; empty when none.
static struct {
    bool on;
    char rows[2][BANNER_WIDTH];
} g_note;

void overlay_reset() {
    g_overlay = Overlay{};
    g_note.on = false;
}

void overlay_set(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // Removing first restores the old rectangle from the shadow while its bounds are still known.
    if (g_overlay.active) overlay_remove();
    g_overlay = Overlay{true, left, top, right, bottom};
}

void overlay_remove() {
    if (!g_overlay.active) return;
    g_overlay.active = false;
    // Columns are clipped to 1..80 and rows outside 1..25 skipped, so shadow indices stay in
    // range.
    int32_t left = g_overlay.left < 1 ? 1 : g_overlay.left;
    int32_t right = g_overlay.right > SCREEN_COLS ? SCREEN_COLS : g_overlay.right;
    for (int32_t r = g_overlay.top; r <= g_overlay.bottom && left <= right; r++) {
        if (r < 1 || r > SCREEN_ROWS) continue;
        // Each shadow cell is split into its character (low byte) followed by its attribute (high
        // byte).
        uint8_t cells[2 * SCREEN_COLS];
        int n = 0;
        for (int32_t c = left; c <= right; c++) {
            uint16_t cell = g_screen.shadow[r - 1][c - 1];
            cells[n++] = uint8_t(cell & 0xFF);
            cells[n++] = uint8_t(cell >> 8);
        }
        VioWrtCellStr(cells, n, r - 1, left - 1);
    }
    g_overlay.left = g_overlay.top = g_overlay.right = g_overlay.bottom = -1;
}

void show_banner() {
    // The rectangle grows by two rows, to bottom 16, while a note is on.
    overlay_set(20, 11, 63, g_note.on ? 16 : 14);
    for (int k = 0; k < 4; k++)
        VioWrtCharStrAtt(reinterpret_cast<const char *>(banner_rows[k].data()), BANNER_WIDTH,
                         g_overlay.top + k - 1, g_overlay.left - 1, &BANNER_ATTR);
    for (int k = 0; g_note.on && k < 2; k++)
        VioWrtCharStrAtt(g_note.rows[k], BANNER_WIDTH, g_overlay.top + 4 + k - 1, g_overlay.left - 1, &BANNER_ATTR);
}

void show_banner_note(const char *first, const char *second) {
    if (!g_overlay.active) return;
    // Exactly BANNER_WIDTH bytes are taken from each argument, with no terminator.
    memcpy(g_note.rows[0], first, BANNER_WIDTH);
    memcpy(g_note.rows[1], second, BANNER_WIDTH);
    g_note.on = true;
    // Marking inactive first keeps overlay_set from restoring the covered cells from the shadow,
    // so the banner is redrawn in place rather than erased first.
    g_overlay.active = false;
    show_banner();
}

