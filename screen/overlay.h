// Overlay window and banner: the one rectangle of the screen that
// screen_write keeps its text out of while the title banner is up.
#pragma once

#include <array>
#include <cstdint>

// Overlay: while active, screen_write holds back columns left to right-1 of
// rows top to bottom (recording them in the shadow all the same); removal
// restores columns left to right from the shadow.  Bounds are -1 when removed.
struct Overlay {
    bool active;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
extern Overlay g_overlay;

constexpr int BANNER_WIDTH = 42;
constexpr uint8_t BANNER_ATTR = 0x3F;
// The four banner rows, CP437, drawn at columns 20 to 61 of rows 11 to 14.
using BannerRow = std::array<uint8_t, BANNER_WIDTH>;
extern const std::array<BannerRow, 4> banner_rows;

// Back to the start: inactive, bounds zero.
void overlay_reset();
// Removes an active overlay first, then records the new bounds; draws nothing.
void overlay_set(int32_t left, int32_t top, int32_t right, int32_t bottom);
// Restores the rectangle from the shadow and marks the overlay inactive.
void overlay_remove();
// Makes the banner's rectangle the overlay and draws the banner into it.
void show_banner();
// While the banner is up: two more rows under it (each BANNER_WIDTH CP437
// cells), in its colours, part of it from then on until the run ends.
void show_banner_note(const char *first, const char *second);
