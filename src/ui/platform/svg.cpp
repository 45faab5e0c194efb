/*
 * Turns SVG path data into polylines. ParsePath loops over the commands: a Reader yields letters,
 * numbers and arc flags from the text, and a Builder appends the resulting absolute points to the
 * last subpath, cutting curves and arcs into line segments. The Builder also carries the current
 * point, the subpath's start and the last control point, since relative coordinates, closing and
 * smooth curves depend on what came before. Bad input returns an error and no path.
 */
#include "ui/platform/svg.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace bexlune::ui::platform {

namespace {

constexpr int kCurveSteps = 12;
constexpr float kPi = 3.14159265358979f;

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  void SkipSeparators() {
    while (i_ < s_.size() && (std::isspace(static_cast<unsigned char>(s_[i_])) || s_[i_] == ',')) i_++;
  }
  bool AtEnd() {
    SkipSeparators();
    return i_ >= s_.size();
  }
  bool AtCommand() {
    SkipSeparators();
    return i_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[i_])) && s_[i_] != 'e' && s_[i_] != 'E';
  }
  // Reads s_[i_] with no bounds check of its own, so it must follow an AtCommand that returned
  // true.
  char Command() { return s_[i_++]; }
  bool AtNumber() {
    SkipSeparators();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.';
  }
  bool Number(float* out) {
    if (!AtNumber()) return false;
    // One number: sign, digits, one dot, exponent ("1.5.5" is 1.5 then .5).
    size_t start = i_, j = i_;
    if (s_[j] == '-' || s_[j] == '+') j++;
    bool dot = false, digits = false;
    while (j < s_.size()) {
      char c = s_[j];
      if (std::isdigit(static_cast<unsigned char>(c))) {
        digits = true;
      } else if (c == '.' && !dot) {
        dot = true;
      } else {
        break;
      }
      j++;
    }
    if (!digits) return false;
    // An exponent counts only with a digit behind it: "2e3" is 2000, while "2e" gives 2 and leaves
    // the e unread.
    if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
      size_t k = j + 1;
      if (k < s_.size() && (s_[k] == '-' || s_[k] == '+')) k++;
      if (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) {
        while (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) k++;
        j = k;
      }
    }
    std::string text(s_.substr(start, j - start));
    *out = std::strtof(text.c_str(), nullptr);
    i_ = j;
    return true;
  }
  // Arc flags may be written without separators ("a1 1 0 011 1").
  bool Flag(float* out) {
    SkipSeparators();
    if (i_ < s_.size() && (s_[i_] == '0' || s_[i_] == '1')) {
      *out = float(s_[i_++] - '0');
      return true;
    }
    return false;
  }
  size_t Pos() const { return i_; }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

struct Builder {
  VectorPath path;
  // lastControl is meaningful only right after a Cubic or Quad; lastCmd tells ParsePath whether
  // that holds.
  PathPoint cur, start, lastControl;
  char lastCmd = 0;
  float tolerance = 0;  // the furthest a segment may stray from its curve; 0: fixed steps

  // Segments for a curve whose second derivative is at most `bend` long:
  // a chord strays at most bend / (8 n²) from it.
  int CurveSteps(float bend) const {
    if (tolerance <= 0) return kCurveSteps;
    // Solves the bound for n and rounds up: bend 20 with tolerance 0.5 gives sqrt(20 / 4) = 2.24,
    // so 3 segments. At least one is needed to reach the end point.
    return std::clamp(int(std::ceil(std::sqrt(bend / (8 * tolerance)))), 1, 1000);
  }

  SubPath& Part() { return path.Parts.back(); }
  void MoveTo(PathPoint p) {
    path.Parts.push_back({});
    Part().Points.push_back(p);
    cur = start = p;
  }
  void LineTo(PathPoint p) {
    // A closed subpath takes no more points. Drawing on after Z opens a new one at cur, which Z
    // has put back at the start, so "M1 1h4v4zh9" begins its second part at 1,1.
    if (path.Parts.empty() || Part().Closed) MoveTo(cur);
    Part().Points.push_back(p);
    cur = p;
  }
  void Cubic(PathPoint c1, PathPoint c2, PathPoint p) {
    PathPoint p0 = cur;
    float bend = 6 * std::max(std::hypot(p0.X - 2 * c1.X + c2.X, p0.Y - 2 * c1.Y + c2.Y),
                              std::hypot(c1.X - 2 * c2.X + p.X, c1.Y - 2 * c2.Y + p.Y));
    int n = CurveSteps(bend);
    for (int k = 1; k <= n; k++) {
      float t = float(k) / float(n), u = 1 - t;
      float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      LineTo({a * p0.X + b * c1.X + c * c2.X + d * p.X, a * p0.Y + b * c1.Y + c * c2.Y + d * p.Y});
    }
    lastControl = c2;
  }
  void Quad(PathPoint c, PathPoint p) {
    PathPoint p0 = cur;
    int n = CurveSteps(2 * std::hypot(p0.X - 2 * c.X + p.X, p0.Y - 2 * c.Y + p.Y));
    for (int k = 1; k <= n; k++) {
      float t = float(k) / float(n), u = 1 - t;
      LineTo({u * u * p0.X + 2 * u * t * c.X + t * t * p.X, u * u * p0.Y + 2 * u * t * c.Y + t * t * p.Y});
    }
    lastControl = c;
  }
  // Elliptical arc from the endpoint form (SVG implementation notes, F.6.5).
  void Arc(float rx, float ry, float rotation, bool large, bool sweep, PathPoint p) {
    PathPoint p0 = cur;
    // Zero radii would divide by zero below, and equal end points fix no centre.
    if (rx == 0 || ry == 0 || (p0 == p)) {
      LineTo(p);
      return;
    }
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    float phi = rotation * kPi / 180, cs = std::cos(phi), sn = std::sin(phi);
    float dx = (p0.X - p.X) / 2, dy = (p0.Y - p.Y) / 2;
    float x1 = cs * dx + sn * dy, y1 = -sn * dx + cs * dy;
    // Above 1 the radii are too small to span the end points, so both grow by the same factor.
    // With radii 1 and points 4 apart, lambda is 4 and the radii become 2.
    float lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    if (lambda > 1) {
      rx *= std::sqrt(lambda);
      ry *= std::sqrt(lambda);
    }
    float num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    float den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Two centres fit, and the flags choose between them by the sign. Rounding can push the
    // quotient just below zero when the radii were grown, hence the max before the root.
    float co = std::sqrt(std::max(0.0f, num / den)) * (large == sweep ? -1.0f : 1.0f);
    float cx1 = co * rx * y1 / ry, cy1 = -co * ry * x1 / rx;
    float cx = cs * cx1 - sn * cy1 + (p0.X + p.X) / 2, cy = sn * cx1 + cs * cy1 + (p0.Y + p.Y) / 2;
    auto angle = [](float ux, float uy, float vx, float vy) {
      float a = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
      return a;
    };
    float t1 = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    float dt = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // atan2 gives the turn within half a circle either way; a full turn is added or taken so that
    // its sign follows sweep. With sweep set, -90 degrees becomes 270.
    if (!sweep && dt > 0) dt -= 2 * kPi;
    if (sweep && dt < 0) dt += 2 * kPi;
    // A step of angle a strays r (1 - cos(a / 2)) from the arc.
    float step = kPi / 16, r = std::max(rx, ry);
    if (tolerance > 0) step = tolerance < r ? 2 * std::acos(1 - tolerance / r) : kPi / 2;
    int steps = std::clamp(int(std::ceil(std::fabs(dt) / step)), 2, 1000);
    for (int k = 1; k <= steps; k++) {
      float t = t1 + dt * float(k) / float(steps);
      if (k == steps) {
        // The last point is p itself, not a computed one, so rounding does not shift the start of
        // the next command.
        LineTo(p);
      } else {
        float ex = rx * std::cos(t), ey = ry * std::sin(t);
        LineTo({cs * ex - sn * ey + cx, sn * ex + cs * ey + cy});
      }
    }
  }
};

}  // namespace

Result<VectorPath> ParsePath(std::string_view data, float tolerance) {
  Reader r(data);
  Builder b;
  b.tolerance = tolerance;
  // Kept across rounds: coordinates without a letter repeat the previous command.
  char cmd = 0;
  while (!r.AtEnd()) {
    if (r.AtCommand()) {
      cmd = r.Command();
    } else if (cmd == 0) {
      return Fail(Errorf("svg: path must start with a command at {}", r.Pos()));
    } else if (cmd == 'M') {
      cmd = 'L';  // further pairs after a move are lines
    } else if (cmd == 'm') {
      cmd = 'l';
    }
    bool rel = std::islower(static_cast<unsigned char>(cmd));
    char up = char(std::toupper(static_cast<unsigned char>(cmd)));
    // Arguments are built before the Builder is called, so all points of one relative curve are
    // measured from the same current point.
    auto pt = [&](float x, float y) {
      return rel ? PathPoint{b.cur.X + x, b.cur.Y + y} : PathPoint{x, y};
    };
    float v[7];
    auto need = [&](int n) {
      for (int k = 0; k < n; k++) {
        if (!r.Number(&v[k])) return false;
      }
      return true;
    };
    auto bad = [&] { return Fail(Errorf("svg: bad arguments for {:c} at {}", cmd, r.Pos())); };
    switch (up) {
      case 'M':
        if (!need(2)) return bad();
        b.MoveTo(pt(v[0], v[1]));
        break;
      case 'L':
        if (!need(2)) return bad();
        b.LineTo(pt(v[0], v[1]));
        break;
      case 'H':
        if (!need(1)) return bad();
        b.LineTo({rel ? b.cur.X + v[0] : v[0], b.cur.Y});
        break;
      case 'V':
        if (!need(1)) return bad();
        b.LineTo({b.cur.X, rel ? b.cur.Y + v[0] : v[0]});
        break;
      case 'C':
        if (!need(6)) return bad();
        b.Cubic(pt(v[0], v[1]), pt(v[2], v[3]), pt(v[4], v[5]));
        break;
      case 'S': {
        if (!need(4)) return bad();
        char last = char(std::toupper(static_cast<unsigned char>(b.lastCmd)));
        // The mirror image of the last control point about the current one: with cur 10,0 and
        // control 8,3 it is 12,-3. After anything but C or S there is nothing to mirror and cur
        // serves.
        PathPoint c1 = (last == 'C' || last == 'S')
                           ? PathPoint{2 * b.cur.X - b.lastControl.X, 2 * b.cur.Y - b.lastControl.Y}
                           : b.cur;
        b.Cubic(c1, pt(v[0], v[1]), pt(v[2], v[3]));
        break;
      }
      case 'Q':
        if (!need(4)) return bad();
        b.Quad(pt(v[0], v[1]), pt(v[2], v[3]));
        break;
      case 'T': {
        if (!need(2)) return bad();
        char last = char(std::toupper(static_cast<unsigned char>(b.lastCmd)));
        // Quad stores the mirrored point as the last control, so a run of T commands keeps
        // mirroring.
        PathPoint c = (last == 'Q' || last == 'T')
                          ? PathPoint{2 * b.cur.X - b.lastControl.X, 2 * b.cur.Y - b.lastControl.Y}
                          : b.cur;
        b.Quad(c, pt(v[0], v[1]));
        break;
      }
      case 'A':
        if (!r.Number(&v[0]) || !r.Number(&v[1]) || !r.Number(&v[2]) || !r.Flag(&v[3]) || !r.Flag(&v[4]) ||
            !r.Number(&v[5]) || !r.Number(&v[6])) {
          return bad();
        }
        b.Arc(v[0], v[1], v[2], v[3] != 0, v[4] != 0, pt(v[5], v[6]));
        break;
      case 'Z':
        if (!b.path.Parts.empty()) b.Part().Closed = true;
        b.cur = b.start;
        break;
      default:
        return Fail(Errorf("svg: unknown command {:c}", cmd));
    }
    // Set after drawing, so S and T see the command before them.
    b.lastCmd = cmd;
  }
  return b.path;
}

}  // namespace bexlune::ui::platform
