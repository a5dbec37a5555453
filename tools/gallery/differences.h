// How our images and the reference's are compared, and the differences the board
// model means to show, each with the pixels it excuses.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace gallery {

// A pixel matches when some pixel of the other image in its 3 x 3 neighbourhood is
// within this much on every channel (edges and diagonals may move by a pixel).
constexpr int kTolerance = 8;

enum class Excuse {
  Tolerance,   // within the box, channels may differ by up to `tolerance`
  Everything,  // within the box, any difference
  ScreenEdge,  // the screen's last column and row (when a window reaches them)
  Silhouette,  // within the box, pixels next to the background in either image (within a
               // pixel of the reference's top-left colour), channels up to `tolerance`
  Coverage,    // within the box, each cell of cell[0] x cell[1] pixels (from the box's corner)
               // whose summed intensity above the background is within `tolerance` percent
               // of the reference's: antialiasing coverage of another shape
  Rounding,    // within the box, channels may differ by up to `tolerance` (1 to kTolerance) under
               // the exact metric: a conversion that rounds in one and truncates in the other
  Nothing,     // no gallery program shows it: the row documents the difference
};

struct Difference {
  const char* programs;  // null: every program; else names separated by spaces
  const char* reason;
  Excuse excuse;
  int box[4];      // left, top, right, bottom (exclusive) in window pixels, top row 0
  int tolerance;   // for Excuse::Tolerance, Silhouette; a percentage for Excuse::Coverage
  int cell[2] = {0, 0};  // width and height, for Excuse::Coverage
};


constexpr Difference kDifferences[] = {
    // At shininess 20 the ramp gives 0.83 at the brightest vertex where the power gives 0.63.
    {"materials", "specular: the board takes a linear ramp of the reflected cosine, chosen by the shininess, "
                  "for the specular power; only the first sphere has a specular material",
     Excuse::Tolerance, {6, 6, 58, 58}, 56},
    {"fog", "fog is computed per vertex and interpolated, not per fragment; the program's quads each lie at "
            "one depth, where both agree",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    {"fog", "linear fog is interpolated in window depth (z/w) between the fog start and end carried into that "
            "space, not in the eye distance: under a perspective projection it falls faster (start 1, end 10, "
            "a frustum from 1 to 12: 1/3 at eye depth 2.5 where GL gives 5/6); the program's linear row "
            "recedes under an orthographic projection, where both agree",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    {"widelines", "line stipple is anchored to the screen's x (x-major lines), not counted from the strip's "
                  "start; the program's strips start on a screen column that is a multiple of 16, where both agree",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    {nullptr, "vertices are truncated to 1/8 pixel: edges move by up to a pixel, which the neighbourhood covers",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    // Where the truncation moves an edge beside a vertex whose colour is far from its
    // neighbours', the neighbourhood does not cover the pixel it uncovers or covers.
    {"polygons", "vertices are truncated to 1/8 pixel: the polygon's left vertex (86.4, 92.8) takes in the "
                 "centre of the pixel beside it, which shows the vertex's colour, 16 from its neighbours",
     Excuse::Tolerance, {86, 92, 87, 93}, 16},
    {"lists", "vertices are truncated to 1/8 pixel: the first triangle's lower edge at y 41.6 moves onto the "
              "centres of row 41, whose last pixel, by the green vertex, is 15 from the row above",
     Excuse::Tolerance, {28, 41, 29, 42}, 15},
    {"lights materials quadrics",
     "vertices are truncated to 1/8 pixel: where a lit silhouette moves by a pixel, the pixel one side draws "
     "and the other does not has a colour further along the steep shading at the edge",
     Excuse::Silhouette, {0, 0, 1 << 16, 1 << 16}, 24},
    // The sphere of flat facets: beside the silhouette, facets seen nearly edge-on are
    // slivers a pixel wide whose flat colour is far from the next facet's.
    {"quadstrips",
     "vertices are truncated to 1/8 pixel: where a flat-shaded silhouette moves by a pixel, the pixel one side "
     "draws and the other does not shows the sliver of a facet seen edge-on, darker than the facet beside it",
     Excuse::Silhouette, {74, 78, 124, 126}, 72},
    {nullptr, "the last column and row of a screen whose size is a multiple of the tile are not drawn",
     Excuse::ScreenEdge, {0, 0, 0, 0}, 0},
    {"quadrics", "colours are interpolated without perspective correction", Excuse::Tolerance,
     {0, 0, 1 << 16, 1 << 16}, 16},
    // The programs with colours that vary across a primitive.
    {"lines polygons polymodes polystipple shading lights materials fog blend alphatest scissor clipplanes lists "
     "quadrics twowindows",
     "smooth shading steps along a linear ramp per span", Excuse::Tolerance, {0, 0, 1 << 16, 1 << 16}, 12},
    {"stencil", "the board's stencil wraps on INCR and DECR and REPLACE writes ref AND mask; the program keeps "
                "to values and masks where both agree",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    {nullptr, "polygon smoothing is not drawn in RGBA; no gallery program enables it", Excuse::Nothing,
     {0, 0, 0, 0}, 0},
    {nullptr, "a quad is drawn as the triangles (a, b, c) and (a, c, d) and a clipped polygon as a fan from its "
              "first vertex, where Mesa draws (a, b, d) and (b, c, d): colours that are not planar across a quad "
              "differ; the programs give their quads planar colours",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    // Each row of eight points is one cell: softpipe's small smooth points give from half
    // to twice their light as the sub-pixel position moves, ours the same at every one.
    {"smoothpoints", "a smooth point is a disc around its pixel's centre with a one-pixel coverage ramp that "
                     "scales the colour; odd sizes give GL's light per row of points within 20 %",
     Excuse::Coverage, {0, 67, 128, 127}, 20, {128, 15}},
    {"smoothpoints", "a smooth point of even size s is the disc of size s + 1 (its radius s / 2 around a pixel "
                     "centre, the ramp outside): ((s + 1) / s)^2 of GL's light, 2.25 times at size 2",
     Excuse::Coverage, {0, 7, 128, 67}, 130, {128, 15}},
    {"texture", "LINEAR samples at (W - 1)s, up to half a texel from GL's Ws - 0.5: on the 16-texel ramp a "
                "pixel and its neighbour differ by up to a texel's step",
     Excuse::Tolerance, {0, 40, 44, 80}, 24},
    {"texture", "the floor's texture coordinates are divided per fragment in single precision from "
                "interpolated s/w, t/w and 1/w, Mesa's by its own steps: pixels on a texel edge at the far "
                "row of whole texels take the texel beside it",
     Excuse::Everything, {0, 86, 128, 90}, 0},
    // The texture-blend pass (the maker board).
    {"texturefront textureback", "the pass carries s and t in 8 bits (1/255 clamped): LINEAR magnification "
                                 "steps between texels, up to 40 a channel on the 16-texel ramp",
     Excuse::Tolerance, {0, 40, 44, 80}, 40},
    {"texturefront textureback texfloor", "the pass's perspective is exact at the vertices of its subdivision "
                                          "(edges up to 15 pixels) and affine between them: texel edges on the "
                                          "floors lie up to two pixels from GL's, any contrast of two texels",
     Excuse::Tolerance, {0, 76, 128, 128}, 215},
    {"texfloor", "the same on the far floor, the tilted face and the wall, whose texels differ by up to 45 a "
                 "channel",
     Excuse::Tolerance, {0, 18, 128, 82}, 50},
    {"texblend", "the pass carries s and t in 8 bits (1/127 repeated): a t within half a step of a repeat's end "
                 "rounds onto the next repeat's first texel row, the top row of the quads whose t reaches 1",
     Excuse::Everything, {6, 70, 121, 71}, 0},
    // An open fault of the pass, listed pixel by pixel so that any new crack shows.
    {"texfloor", "a crack: the pass leaves a background pixel where a piece cut at a repeat's end meets an uncut "
                 "neighbour",
     Excuse::Everything, {74, 71, 75, 72}, 0},
    {"texfloor", "a crack, as above", Excuse::Everything, {31, 72, 33, 73}, 0},
    {"texfloor", "a crack, as above", Excuse::Everything, {15, 73, 17, 74}, 0},
    {"texfloor", "a crack, as above", Excuse::Everything, {96, 74, 97, 75}, 0},
    {"texfloor", "a crack, as above", Excuse::Everything, {112, 74, 113, 75}, 0},
    {"texturefront textureback", "a crack, as above", Excuse::Everything, {78, 91, 79, 92}, 0},
    {"texturefront textureback texfloor texblend",
     "the pass samples level 0 with the magnification filter whatever the minification filter; programs that "
     "minify take NEAREST for both, where both agree",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    {"texblend", "the pass blends by the texel alpha alone, not the fragment's; the program's vertex alpha is 1, "
                 "where both agree",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    {"mipmap", "the level of detail is GL's rho from each fragment's own derivatives of s/q and t/q, where "
               "Mesa takes one per 2 x 2 quad: between levels (the MIPMAP_LINEAR halves, top) the blend of two "
               "level colours differs by up to half their distance",
     Excuse::Tolerance, {0, 0, 128, 64}, 100},
    {"mipmap", "the same level of detail under MIPMAP_NEAREST (bottom halves): where the floor passes from one "
               "level to the next, the edge between their colours lies up to three pixels from Mesa's",
     Excuse::Everything, {0, 100, 128, 114}, 0},
    {"stipple", "a polygon outline's stipple counts on around the outline from its first vertex along each "
                "edge's major axis, where Mesa counts the fragments it draws: the outlined triangle's dashes "
                "sit up to a dash apart",
     Excuse::Everything, {48, 28, 122, 66}, 0},
    {"stipple", "software line stipple counts from the line's first vertex along the major axis, where Mesa "
                "counts the fragments it draws; the steep wide line's dashes sit up to two pixels apart",
     Excuse::Everything, {22, 76, 38, 128}, 0},
    {"texlines", "software line stipple counts from the strip's first vertex along the major axis, where Mesa "
                 "counts the fragments it draws: the steep stippled line's dashes sit up to two pixels apart",
     Excuse::Everything, {30, 100, 50, 125}, 0},
    {"alphatest", "the alpha test compares alpha and reference at the board's 8 bits, Mesa compares floats: on an "
                  "alpha ramp EQUAL and NOTEQUAL meet other pixels; the program tests them on cells of one alpha "
                  "each, where both agree",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    // The pixel programs, compared pixel for pixel. Boxes in window pixels, top row 0.
    {"drawpixels", "alpha blending of the ALPHA and LUMINANCE_ALPHA images rounds its products at 8 bits",
     Excuse::Rounding, {94, 4, 124, 16}, 1},
    {"drawpixels", "16- and 32-bit components and floats reach the frame buffer's 8 bits through a float, "
                   "truncated where Mesa rounds: the last bit may differ",
     Excuse::Rounding, {4, 20, 46, 32}, 1},
    {"drawpixels", "signed types unpack as c/127, c/32767 and c x 2^-31 (so does the reference for these "
                   "images), and reach 8 bits truncated where Mesa rounds",
     Excuse::Rounding, {49, 20, 91, 32}, 1},
    {"drawpixels", "colour indexes, scale and bias and the colour maps give floats that reach 8 bits "
                   "truncated where Mesa rounds",
     Excuse::Rounding, {94, 20, 124, 32}, 1},
    {"drawpixels", "scale, bias and maps give floats that reach 8 bits truncated where Mesa rounds",
     Excuse::Rounding, {4, 36, 124, 48}, 1},
    {"drawpixels", "the reference looks the colour maps up as a texture, at floor(c x size), where GL and ours "
                   "take round(c x (size - 1)): an entry apart, up to 8 levels on the maps' ramps",
     Excuse::Rounding, {34, 36, 61, 48}, 8},
    {"drawpixels", "swapped 16-bit components and the bitmap's indexes through the maps reach 8 bits "
                   "through a float, truncated where Mesa rounds",
     Excuse::Rounding, {34, 52, 61, 64}, 1},
    {"drawpixels", "the reference draws COLOR_INDEX images of type BITMAP in RGBA mode from other rows than "
                   "the unpack rules give (only the first row agrees); ours follows the rules, as the store's "
                   "tests and the bitmap program check",
     Excuse::Everything, {109, 20, 121, 32}, 0},
    {"drawpixels", "the same for the bitmap read from the least significant bit",
     Excuse::Everything, {49, 52, 61, 64}, 0},
    {"drawpixels", "the reference reads past its own buffer for such images with skipped pixels (under "
                   "AddressSanitizer it stops); the program skips none there, the bitmap program skips bits",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    {"pixelzoom", "RED_SCALE 0.5 gives red c/2, truncated where Mesa rounds", Excuse::Rounding, {4, 84, 64, 124}, 1},
    {"readpixels", "the FLOAT cell: the floats drawn back reach 8 bits truncated where Mesa rounds",
     Excuse::Rounding, {86, 2, 126, 42}, 1},
    {"readpixels", "packs truncate where Mesa rounds: the UNSIGNED_SHORT cell", Excuse::Rounding, {2, 44, 42, 84}, 1},
    {"readpixels", "packs truncate where Mesa rounds: the LUMINANCE cell", Excuse::Rounding, {86, 44, 126, 84}, 1},
    {"readpixels", "packs truncate where Mesa rounds: the UNSIGNED_INT and scaled cells, and the corner read "
                   "back from the FLOAT cell",
     Excuse::Rounding, {2, 86, 126, 126}, 1},
    {"copypixels", "RED_SCALE 0.5 gives red c/2, truncated where Mesa rounds", Excuse::Rounding, {34, 68, 58, 92}, 1},
    {nullptr, "DEPTH_COMPONENT DrawPixels and CopyPixels write no colour and, with the depth test off, write "
              "depth directly; the programs draw depth with colour masked under an always-passing test",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    {nullptr, "pixel fragments are not textured or fogged; no pixel program enables either", Excuse::Nothing,
     {0, 0, 0, 0}, 0},
    {nullptr, "stencil shift and offset apply only with MAP_STENCIL; no pixel program shifts stencil",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    {nullptr, "bitmaps write no alpha; the comparison reads colour only", Excuse::Nothing, {0, 0, 0, 0}, 0},
    {nullptr, "the reference applies no INDEX_SHIFT or INDEX_OFFSET to colour indexes drawn in RGBA mode, where "
              "ours does as GL does; the programs leave both at 0 there",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    {nullptr, "the reference zooms from the raster position's fraction (a textured quad), ours from its whole "
              "pixel by the pixel-centre rule; zoomed images start on whole raster positions",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    // From a whole position, zooms of 0.5, 1.5 and 2.5 put pixel centres on source pixels'
    // edges: ours takes the pixel that starts there, the reference's quad either one.
    {"pixelzoom", "zoom 0.5: the top row's centres lie on source rows' edges, which the reference's float "
                  "texture steps resolve to the row below",
     Excuse::Everything, {36, 19, 41, 20}, 0},
    {"pixelzoom", "zoom 1.5: the second column's centres lie on source columns' edges, which the reference's "
                  "float texture steps resolve to the column before",
     Excuse::Everything, {45, 9, 46, 24}, 0},
    {"pixelzoom", "zoom 2.5: a column's centres lie on source columns' edges, which the reference's float "
                  "texture steps resolve to the column before",
     Excuse::Everything, {79, 29, 80, 34}, 0},
    {"copypixels", "zoom 0.5: every centre lies on source pixels' edges, which the reference's float texture "
                   "steps resolve either way",
     Excuse::Everything, {34, 50, 46, 62}, 0},
    {nullptr, "the accumulation buffer holds 16-bit fields and ACCUM and ADD wrap past [-1, 1]; the program "
              "stays within it",
     Excuse::Nothing, {0, 0, 0, 0}, 0},
    {nullptr, "no copy from front to back under an overlay; no gallery program has one", Excuse::Nothing,
     {0, 0, 0, 0}, 0},
};

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
  uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Where a window lies on the screen, for the rows that excuse screen pixels.
struct Placement {
  int x, y, screenWidth, screenHeight;
};

struct Verdict {
  long pixels = 0, differing = 0, excused = 0;
};

// How pixels are matched: within kTolerance of a pixel of the 3 x 3 neighbourhood, or
// equal to the pixel at the same place (the pixel programs, whose placement is exact;
// the rows excuse the rest, within 1 where a conversion rounds).
enum class Metric { Neighbourhood, Exact };

// Whether the row applies to the program.
bool applies(const Difference& d, std::string_view program);

// Compares window images of one program; `difference` gets, per pixel, black where
// both agree, grey where a row excused it, red where it differs.
Verdict compare(std::string_view program, const Image& ours, const Image& reference, const Placement& where,
                Image* difference, Metric metric = Metric::Neighbourhood);

}  // namespace gallery
