#include "board_reference.h"

#include <GL/gl.h>
#include <GL/osmesa.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <tuple>

namespace boardref {

using namespace boardscene;

namespace {

GLenum factor(uint32_t code) {
  static constexpr GLenum kFactors[] = {GL_ZERO,      GL_ONE,           GL_DST_COLOR,
                                        GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                        GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE};
  return code < 9 ? kFactors[code] : GL_ONE;
}
GLenum stencilOp(uint32_t op) {
  static constexpr GLenum kOps[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT};
  return op < 6 ? kOps[op] : GL_KEEP;
}
void enable(GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); }

void applyState(const State& s) {
  enable(GL_DEPTH_TEST, s.depth);
  glDepthFunc(GL_NEVER + s.depthFunc);
  enable(GL_BLEND, s.blend);
  glBlendFunc(factor(s.src), factor(s.dst));
  enable(GL_STENCIL_TEST, s.stencil);
  glStencilFunc(GL_NEVER + s.stencilFunc, GLint(s.stencilRef), s.stencilMask);
  glStencilOp(stencilOp(s.stencilFail), stencilOp(s.stencilZFail), stencilOp(s.stencilZPass));
  enable(GL_LINE_STIPPLE, s.stipple != 0xffff);
  glLineStipple(GLint(s.repeat), GLushort(s.stipple));
  glLineWidth(s.lineWidth);
  glPointSize(s.pointSize);
  glShadeModel(s.flat ? GL_FLAT : GL_SMOOTH);
  enable(GL_LINE_SMOOTH, s.lineSmooth);
  enable(GL_ALPHA_TEST, s.alphaTest);
  glAlphaFunc(GL_NEVER + s.alphaFunc, s.alphaRef);
  static constexpr GLenum kModes[] = {GL_POINT, GL_LINE, GL_FILL, GL_FILL};
  glPolygonMode(GL_FRONT, kModes[s.frontMode & 3]);
  glPolygonMode(GL_BACK, kModes[s.backMode & 3]);
  enable(GL_POLYGON_STIPPLE, s.frontMode == 3 || s.backMode == 3);
  glPolygonStipple(s.polygonStipple);
  enable(GL_CULL_FACE, s.cull);
  static constexpr GLenum kCull[] = {GL_BACK, GL_BACK, GL_FRONT, GL_FRONT_AND_BACK};
  glCullFace(kCull[s.cullMode & 3]);
  glFrontFace(s.ccw ? GL_CCW : GL_CW);
  enable(GL_POINT_SMOOTH, s.pointSmooth);
  enable(GL_TEXTURE_2D, s.texture);
  static constexpr GLenum kFilters[] = {GL_NEAREST, GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR,
                                        GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR};
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(kFilters[s.minFilter % 6]));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(kFilters[s.magFilter & 1]));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, s.wrapS ? GL_CLAMP : GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, s.wrapT ? GL_CLAMP : GL_REPEAT);
  static constexpr GLint kEnv[] = {GL_MODULATE, GL_DECAL, GL_BLEND};
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, kEnv[s.env % 3]);
}

GLenum mode(uint32_t opcode) {
  switch (opcode) {
    case 63: return GL_POINTS;
    case 64: return GL_LINE_STRIP;
    case 65: return GL_LINES;
    case 66: return GL_POLYGON;
    case 67: return GL_TRIANGLES;
    case 68: return GL_QUADS;
    case 69: return GL_TRIANGLE_FAN;
    case 70: return GL_TRIANGLE_STRIP;
  }
  return GL_QUAD_STRIP;
}

void drawPrims(const std::vector<Prim>& prims, const State& s, const float* color) {
  applyState(s);
  glColor4fv(color);
  for (const Prim& p : prims) {
    glBegin(mode(p.opcode));
    for (const Vertex& v : p.v) {
      if (p.colors) glColor4f(v.r, v.g, v.b, v.a);
      if (p.texCoords) glTexCoord2f(v.s, v.t);
      glVertex4f(v.x, v.y, v.z, v.w);
    }
    glEnd();
  }
}

struct Mesa {
  OSMesaContext ctx = nullptr;
  std::vector<uint8_t> pixels;
  Mesa() {
    setenv("GALLIUM_DRIVER", "softpipe", 1);
    setenv("DRAW_USE_LLVM", "0", 1);
    ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 8, 0, nullptr);
    pixels.assign(size_t(kWidth) * kHeight * 4, 0);
  }
  ~Mesa() {
    if (ctx) OSMesaDestroyContext(ctx);
  }
};

}  // namespace

std::vector<uint32_t> mesaDraw(const Row& row, std::vector<uint32_t>* depth) {
  static Mesa mesa;
  std::vector<uint32_t> out(size_t(kWidth) * kHeight, 0);
  if (!mesa.ctx || !OSMesaMakeCurrent(mesa.ctx, mesa.pixels.data(), GL_UNSIGNED_BYTE, kWidth, kHeight))
    return out;
  glViewport(0, 0, kWidth, kHeight);
  glDepthRange(0, 1);
  glDisable(GL_DITHER);
  glDisable(GL_LIGHTING);
  float p[16];
  projection(row, p);
  glMatrixMode(GL_PROJECTION);
  glLoadTransposeMatrixf(p);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  applyState(State{});
  glClearColor(32.0f / 255, 64.0f / 255, 96.0f / 255, 0.0f);
  glClearDepth(row.clearDepth);
  glClearStencil(GLint(row.clearStencil));
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  if (!row.underlay.empty()) drawPrims(row.underlay, row.underlayState, row.color);
  if (!row.texture.rgba.empty()) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(row.texture.components), GLsizei(row.texture.width),
                 GLsizei(row.texture.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, row.texture.rgba.data());
  }
  drawPrims(row.prims, row.state, row.color);
  glFinish();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* px = &mesa.pixels[(size_t(kHeight - 1 - y) * kWidth + x) * 4];
      out[size_t(y) * kWidth + x] = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
    }
  if (depth) {
    GLint w = 0, h = 0, bytes = 0;
    void* z = nullptr;
    depth->assign(size_t(kWidth) * kHeight, 0);
    if (OSMesaGetDepthBuffer(mesa.ctx, &w, &h, &bytes, &z) && z && w == kWidth && h == kHeight) {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const size_t src = size_t(kHeight - 1 - y) * kWidth + x;
          uint32_t v = 0;
          if (bytes == 4) v = static_cast<const uint32_t*>(z)[src];
          else if (bytes == 2) v = static_cast<const uint16_t*>(z)[src];
          (*depth)[size_t(y) * kWidth + x] = v & 0xffffff;
        }
    }
  }
  return out;
}

Skip noSkip() { return Skip(size_t(kWidth) * kHeight, 0); }

void windowOf(const Row& row, const Vertex& v, double* xw, double* yw, double* zw) {
  float p[16];
  projection(row, p);
  double c[4];
  const double o[4] = {v.x, v.y, v.z, v.w};
  for (int i = 0; i < 4; ++i) {
    c[i] = 0;
    for (int k = 0; k < 4; ++k) c[i] += double(p[4 * i + k]) * o[k];
  }
  *xw = (c[0] / c[3] + 1) * kWidth / 2;
  *yw = (c[1] / c[3] + 1) * kHeight / 2;
  if (zw) *zw = (c[2] / c[3] + 1) / 2;
}

double lineDepthSlack(const Row& row) {
  double slack = 0;
  for (const Prim& p : row.prims) {
    if (p.opcode != 64 && p.opcode != 65) continue;
    const size_t step = p.opcode == 65 ? 2 : 1;
    for (size_t i = 0; i + 1 < p.v.size(); i += step) {
      double x0, y0, z0, x1, y1, z1;
      windowOf(row, p.v[i], &x0, &y0, &z0);
      windowOf(row, p.v[i + 1], &x1, &y1, &z1);
      const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
      if (len2 == 0) continue;
      const double minor = std::min(std::fabs(dx), std::fabs(dy));
      slack = std::max(slack, 0.5 * std::fabs(z1 - z0) * 0xffffff * minor / len2);
    }
  }
  return slack;
}

void skipAround(Skip& skip, float xw, float yw, float d) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float cx = float(x) + 0.5f, cy = float(kHeight - 1 - y) + 0.5f;
      if (std::fabs(cx - xw) <= d && std::fabs(cy - yw) <= d) skip[size_t(y) * kWidth + x] = 1;
    }
}

namespace {

void skipSegment(Skip& skip, double x0, double y0, double x1, double y1, float width, float tie) {
  const float end = std::max(1.0f, width / 2 + 1.0f);
  skipAround(skip, float(x0), float(y0), end);
  skipAround(skip, float(x1), float(y1), end);
  const bool xMajor = std::fabs(x1 - x0) >= std::fabs(y1 - y0);
  const double a0 = xMajor ? x0 : y0, a1 = xMajor ? x1 : y1, b0 = xMajor ? y0 : x0, b1 = xMajor ? y1 : x1;
  if (a0 == a1) return;
  const int lo = int(std::floor(std::min(a0, a1))), hi = int(std::ceil(std::max(a0, a1)));
  for (int i = lo; i <= hi; ++i) {
    const double t = (i + 0.5 - a0) / (a1 - a0);
    const double m = b0 + t * (b1 - b0);
    // Midway between two centres is a whole number; half a width off it for wide lines.
    const double off = m - width / 2 + 0.5;
    if (std::fabs(off - std::round(off)) < tie) {
      for (int k = -1; k <= int(width) + 1; ++k) {
        const double mm = std::floor(m - width / 2) + k + 0.5;
        const float cx = float(xMajor ? i + 0.5 : mm), cy = float(xMajor ? mm : i + 0.5);
        skipAround(skip, cx, cy, 0.01f);
      }
    }
  }
}

// The triangles GL draws for a polygon primitive, as vertex indices.
std::vector<std::array<size_t, 3>> triangles(const Prim& p) {
  std::vector<std::array<size_t, 3>> t;
  const size_t n = p.v.size();
  switch (p.opcode) {
    case 66:
    case 69:
      for (size_t i = 1; i + 1 < n; ++i) t.push_back({0, i, i + 1});
      break;
    case 67:
      for (size_t i = 0; i + 2 < n; i += 3) t.push_back({i, i + 1, i + 2});
      break;
    case 68:
      for (size_t i = 0; i + 3 < n; i += 4) t.push_back({i, i + 1, i + 2}), t.push_back({i, i + 2, i + 3});
      break;
    case 70:
      for (size_t i = 0; i + 2 < n; ++i) t.push_back({i, i + 1, i + 2});
      break;
    case 71:
      for (size_t i = 0; i + 3 < n; i += 2) t.push_back({i, i + 1, i + 3}), t.push_back({i, i + 3, i + 2});
      break;
  }
  return t;
}

// The edges GL draws for a polygon in line mode.
std::vector<std::array<size_t, 2>> outline(const Prim& p) {
  std::vector<std::array<size_t, 2>> e;
  const size_t n = p.v.size();
  switch (p.opcode) {
    case 66:
      for (size_t i = 0; i < n; ++i) e.push_back({i, (i + 1) % n});
      break;
    case 68:
      for (size_t i = 0; i + 3 < n; i += 4)
        for (size_t k = 0; k < 4; ++k) e.push_back({i + k, i + (k + 1) % 4});
      break;
    case 71:
      for (size_t i = 0; i + 3 < n; i += 2)
        e.push_back({i, i + 1}), e.push_back({i + 1, i + 3}), e.push_back({i + 3, i + 2}), e.push_back({i + 2, i});
      break;
    default:
      for (const auto& t : triangles(p))
        for (size_t k = 0; k < 3; ++k) e.push_back({t[k], t[(k + 1) % 3]});
  }
  return e;
}

}  // namespace

void skipLineEnds(Skip& skip, const Row& row, float tie) {
  for (const std::vector<Prim>* list : {&row.underlay, &row.prims}) {
    const State& s = list == &row.prims ? row.state : row.underlayState;
    for (const Prim& p : *list) {
      std::vector<std::array<size_t, 2>> segments;
      if (p.opcode == 64 || p.opcode == 65) {
        const size_t step = p.opcode == 65 ? 2 : 1;
        for (size_t i = 0; i + 1 < p.v.size(); i += step) segments.push_back({i, i + 1});
      } else if (p.opcode >= 66 && (s.frontMode == 1 || s.backMode == 1)) {
        segments = outline(p);
      }
      for (const auto& g : segments) {
        double x0, y0, x1, y1;
        windowOf(row, p.v[g[0]], &x0, &y0);
        windowOf(row, p.v[g[1]], &x1, &y1);
        skipSegment(skip, x0, y0, x1, y1, s.lineWidth, tie);
      }
    }
  }
}

double polygonDepthSlack(const Row& row) {
  double slack = 0;
  for (const Prim& p : row.prims) {
    if (p.opcode < 66) continue;
    for (const auto& t : triangles(p)) {
      double x[3], y[3], z[3];
      for (int k = 0; k < 3; ++k) windowOf(row, p.v[t[k]], &x[k], &y[k], &z[k]);
      const double det = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
      if (std::fabs(det) < 1e-9) continue;
      const double gx = ((z[1] - z[0]) * (y[2] - y[0]) - (z[2] - z[0]) * (y[1] - y[0])) / det;
      const double gy = ((x[1] - x[0]) * (z[2] - z[0]) - (x[2] - x[0]) * (z[1] - z[0])) / det;
      slack = std::max(slack, 0.125 * (std::fabs(gx) + std::fabs(gy)) * 0xffffff);
    }
  }
  return slack;
}

void skipPolygonEdges(Skip& skip, const Row& row, float d) {
  for (const std::vector<Prim>* list : {&row.underlay, &row.prims})
    for (const Prim& p : *list) {
      if (p.opcode < 66) continue;
      for (const auto& t : triangles(p))
        for (size_t k = 0; k < 3; ++k) {
          double x0, y0, x1, y1;
          windowOf(row, p.v[t[k]], &x0, &y0);
          windowOf(row, p.v[t[(k + 1) % 3]], &x1, &y1);
          const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
          const int xlo = int(std::floor(std::min(x0, x1) - 1)), xhi = int(std::ceil(std::max(x0, x1) + 1));
          const int ylo = int(std::floor(std::min(y0, y1) - 1)), yhi = int(std::ceil(std::max(y0, y1) + 1));
          for (int yy = std::max(ylo, 0); yy <= std::min(yhi, kHeight - 1); ++yy)
            for (int xx = std::max(xlo, 0); xx <= std::min(xhi, kWidth - 1); ++xx) {
              const double cx = xx + 0.5, cy = yy + 0.5;
              double u = len2 > 0 ? ((cx - x0) * dx + (cy - y0) * dy) / len2 : 0;
              u = std::clamp(u, 0.0, 1.0);
              const double ex = x0 + u * dx - cx, ey = y0 + u * dy - cy;
              if (ex * ex + ey * ey <= double(d) * d) skip[size_t(kHeight - 1 - yy) * kWidth + xx] = 1;
            }
        }
    }
}

void skipSegments(Skip& skip, const Row& row, float d, bool (*keep)(double, double, double, double)) {
  for (const Prim& p : row.prims) {
    if (p.opcode != 64 && p.opcode != 65) continue;
    const size_t step = p.opcode == 65 ? 2 : 1;
    for (size_t i = 0; i + 1 < p.v.size(); i += step) {
      double x0, y0, x1, y1;
      windowOf(row, p.v[i], &x0, &y0);
      windowOf(row, p.v[i + 1], &x1, &y1);
      if (!keep(x0, y0, x1, y1)) continue;
      const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
      for (int yy = 0; yy < kHeight; ++yy)
        for (int xx = 0; xx < kWidth; ++xx) {
          const double cx = xx + 0.5, cy = yy + 0.5;
          const double u = len2 > 0 ? std::clamp(((cx - x0) * dx + (cy - y0) * dy) / len2, 0.0, 1.0) : 0;
          const double ex = x0 + u * dx - cx, ey = y0 + u * dy - cy;
          if (ex * ex + ey * ey <= double(d) * d) skip[size_t(kHeight - 1 - yy) * kWidth + xx] = 1;
        }
    }
  }
}

void skipTexelEdges(Skip& skip, const Row& row, float d) {
  if (!row.texture.width || !row.texture.height) return;
  for (const Prim& p : row.prims) {
    if ((p.opcode != 64 && p.opcode != 65) || !p.texCoords) continue;
    const size_t step = p.opcode == 65 ? 2 : 1;
    for (size_t i = 0; i + 1 < p.v.size(); i += step) {
      const Vertex &a = p.v[i], &b = p.v[i + 1];
      double x0, y0, x1, y1;
      windowOf(row, a, &x0, &y0);
      windowOf(row, b, &x1, &y1);
      const std::tuple<float, float, uint32_t> axes[] = {{a.s, b.s, row.texture.width},
                                                         {a.t, b.t, row.texture.height}};
      for (const auto& [c0, c1, n] : axes) {
        if (c0 == c1) continue;
        const double lo = std::min(c0, c1) * n, hi = std::max(c0, c1) * n;
        for (double e = std::ceil(lo); e <= hi; e += 1) {
          const double u = (e / n - c0) / (c1 - c0);
          skipAround(skip, float(x0 + u * (x1 - x0)), float(y0 + u * (y1 - y0)), d);
        }
      }
    }
  }
}

// Triangles (opcode 67, three vertices a triangle): every pixel whose centre's s or t lies
// within d pixels of a texel edge, by the triangle's screen-space gradients.
void skipTriangleTexelEdges(Skip& skip, const Row& row, float d) {
  if (!row.texture.width || !row.texture.height) return;
  for (const Prim& p : row.prims) {
    if (p.opcode != 67 || !p.texCoords) continue;
    for (size_t i = 0; i + 2 < p.v.size(); i += 3) {
      double x[3], y[3];
      for (int k = 0; k < 3; ++k) windowOf(row, p.v[i + k], &x[k], &y[k]);
      const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
      if (area == 0) continue;
      const std::pair<double, uint32_t> axes[2] = {{0, row.texture.width}, {1, row.texture.height}};
      for (const auto& [axis, n] : axes) {
        double c[3];
        for (int k = 0; k < 3; ++k) c[k] = (axis == 0 ? p.v[i + k].s : p.v[i + k].t) * n;
        const double gx = ((c[1] - c[0]) * (y[2] - y[0]) - (c[2] - c[0]) * (y[1] - y[0])) / area;
        const double gy = ((x[1] - x[0]) * (c[2] - c[0]) - (x[2] - x[0]) * (c[1] - c[0])) / area;
        const double reach = d * (std::fabs(gx) + std::fabs(gy));
        for (int py = 0; py < kHeight; ++py)
          for (int px = 0; px < kWidth; ++px) {
            const double cx = px + 0.5, cy = (kHeight - 1 - py) + 0.5;
            const double v = c[0] + gx * (cx - x[0]) + gy * (cy - y[0]);
            if (std::fabs(v - std::round(v)) <= reach) skip[size_t(py) * kWidth + px] = 1;
          }
      }
    }
  }
}

void dump(const std::string& dir, const std::string& name, const std::vector<uint32_t>& board,
          const std::vector<uint32_t>& mesa) {
  for (const auto& [suffix, image] : {std::pair{"board", &board}, std::pair{"mesa", &mesa}}) {
    FILE* f = std::fopen((dir + "/" + name + "." + suffix + ".ppm").c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
    for (uint32_t c : *image) {
      const uint8_t rgb[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
      std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
  }
}

void skipPointEdges(Skip& skip, const Row& row, float d) {
  for (const std::vector<Prim>* list : {&row.underlay, &row.prims}) {
    const State& s = list == &row.prims ? row.state : row.underlayState;
    const float size = std::max(1.0f, std::floor(s.pointSize + 0.5f));
    for (const Prim& p : *list) {
      if (p.opcode != 63) continue;
      for (const Vertex& v : p.v) {
        double xw, yw;
        windowOf(row, v, &xw, &yw);
        const double l = xw - size / 2, r = xw + size / 2, b = yw - size / 2, t = yw + size / 2;
        const int x0 = int(std::floor(l)) - 1, x1 = int(std::ceil(r)) + 1;
        const int y0 = int(std::floor(b)) - 1, y1 = int(std::ceil(t)) + 1;
        for (int Y = y0; Y <= y1; ++Y)
          for (int X = x0; X <= x1; ++X) {
            const double cx = X + 0.5, cy = Y + 0.5;
            const bool nearX = std::fabs(cx - l) <= d || std::fabs(cx - r) <= d;
            const bool nearY = std::fabs(cy - b) <= d || std::fabs(cy - t) <= d;
            const bool insideX = cx > l - d && cx < r + d, insideY = cy > b - d && cy < t + d;
            if ((nearX && insideY) || (nearY && insideX)) skipAround(skip, float(cx), float(cy), 0.01f);
          }
      }
    }
  }
}

std::vector<Mismatch> compare(const std::vector<uint32_t>& board, const std::vector<uint32_t>& mesa, const Skip& skip,
                              int tolerance) {
  std::vector<Mismatch> out;
  const uint32_t background = board.empty() ? 0 : board[0];
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = size_t(y) * kWidth + x;
      if (skip[i]) continue;
      const uint32_t b = board[i], m = mesa[i];
      bool differ = (b == background) != (m == background);
      for (int s = 0; s < 24 && !differ; s += 8)
        differ = std::abs(int((b >> s) & 0xff) - int((m >> s) & 0xff)) > tolerance;
      if (differ) out.push_back({x, y, b, m});
    }
  return out;
}

std::vector<PointIntensity> summedIntensity(const std::vector<uint32_t>& board, const std::vector<uint32_t>& mesa,
                                            const Row& row) {
  std::vector<PointIntensity> out;
  const uint32_t background = board.empty() ? 0 : board[0];
  auto distance = [background](uint32_t c) {
    double d = 0;
    for (int s = 0; s < 24; s += 8) d += std::abs(int((c >> s) & 0xff) - int((background >> s) & 0xff));
    return d;
  };
  const double size = row.state.pointSize, area = 3.14159265358979 * size * size / 4;
  // The disc and its ramp, rounding included.
  const int reach = int(std::ceil(size / 2)) + 2;
  for (const Prim& p : row.prims) {
    if (p.opcode != 63) continue;
    for (const Vertex& v : p.v) {
      PointIntensity k{};
      windowOf(row, v, &k.x, &k.y);
      const float* c = p.colors ? &v.r : row.color;
      auto byte = [](float f) { return uint32_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255)); };
      k.gl = area * distance(byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]));
      const int cx = int(std::floor(k.x)), cy = int(std::floor(k.y));
      for (int Y = cy - reach; Y <= cy + reach; ++Y)
        for (int X = cx - reach; X <= cx + reach; ++X) {
          if (X < 0 || Y < 0 || X >= kWidth || Y >= kHeight) continue;
          const size_t i = size_t(kHeight - 1 - Y) * kWidth + size_t(X);
          k.board += distance(board[i]);
          k.mesa += distance(mesa[i]);
        }
      out.push_back(k);
    }
  }
  return out;
}

std::vector<PointIntensity> intensityMismatches(const std::vector<PointIntensity>& sums, double scale,
                                                double tolerance, bool mesaToo) {
  std::vector<PointIntensity> out;
  for (const PointIntensity& k : sums) {
    const bool board = std::fabs(k.board - scale * k.gl) <= tolerance * scale * k.gl;
    const bool mesa = !mesaToo || std::fabs(k.mesa - k.gl) <= tolerance * k.gl;
    if (!board || !mesa) out.push_back(k);
  }
  return out;
}

std::string describe(const std::vector<PointIntensity>& m, size_t first) {
  std::ostringstream o;
  o << m.size() << " points differ";
  for (size_t i = 0; i < m.size() && i < first; ++i)
    o << "; (" << m[i].x << ", " << m[i].y << ") board " << m[i].board << " mesa " << m[i].mesa << " GL "
      << m[i].gl;
  return o.str();
}

std::string describe(const std::vector<Mismatch>& m, size_t first) {
  std::ostringstream o;
  o << m.size() << " pixels differ";
  for (size_t i = 0; i < m.size() && i < first; ++i)
    o << "; (" << m[i].x << ", " << m[i].y << ") board " << std::hex << m[i].board << " mesa " << m[i].mesa
      << std::dec;
  return o.str();
}

}  // namespace boardref
