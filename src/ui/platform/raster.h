#pragma once
// Drawing a frame's ImGui draw lists on the processor, for windows where
// the only OpenGL is a software one (a virtual or remote X server, a
// machine without a GPU driver): the same pictures as the OpenGL renderer
// with none of the GL driver's start-up, shader compiles or memory.
//
// It follows what the OpenGL renderer does for every command: triangles
// covered by pixel centres (shared edges drawn once), colours and texture
// coordinates interpolated across them, textures sampled bilinearly (or
// nearest) with their edges clamped, the vertex colour times the texel
// blended over the target by its alpha, clipped to the command's rectangle,
// and the stencil steps of rounded clips and the backdrop copies run as
// the draw list reaches them.

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bexlune::ui::platform {

// A copy of a region of a target (from the top left) into a texture, as
// OpenGL counts it: the region's lowest row, counted from the target's
// bottom, and the part of it inside a target of w × h pixels, moved as
// far into the texture as it was cut. False when nothing of it is inside.
struct CopyBox {
  int X = 0, Bottom = 0, W = 0, H = 0, ToX = 0, ToY = 0;
};
bool FitCopy(int x, int y, int w, int h, int toX, int toY, int targetW, int targetH, CopyBox* out);

// Pixels are 0xAARRGGBB words, rows top first.
class Raster {
 public:
  struct Texture {
    int W = 0, H = 0;
    bool Nearest = false;
    // Its pixels only ever fill texels that were clear, which no drawing
    // reaches (a glyph atlas between its starts over): an upload that does
    // only that leaves what was drawn from it as it was.
    bool Fills = false;
    std::vector<uint32_t> Px;
  };

  Raster() = default;
  Raster(const Raster&) = delete;
  Raster& operator=(const Raster&) = delete;

  // A texture of RGBA bytes (rows top first, as OpenGL takes them: the
  // first row is at v = 0); nullptr pixels leave it black.
  Texture* NewTexture(int w, int h, const uint8_t* rgba, bool nearest = false);
  void Upload(Texture* t, int w, int h, const uint8_t* rgba);
  void Delete(Texture* t);
  static void* Id(Texture* t) { return t; }

  // Sizes the target (its pixels are undefined until the next Clear).
  void Resize(int w, int h);
  int Width() const { return w_; }
  int Height() const { return h_; }
  void Clear(uint32_t argb);
  // Draws a frame's lists. The callbacks below act on this raster while it
  // runs; other callbacks are called as the OpenGL renderer calls them.
  void Render(const ImDrawData* data);

  // A box of device pixels [X0, X1) × [Y0, Y1) from the top left.
  struct Box {
    int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    int64_t Area() const { return int64_t(X1 - X0) * int64_t(Y1 - Y0); }
    friend bool operator==(const Box&, const Box&) = default;
    // The parts of this box outside `in` (none, one or up to four boxes).
    void Outside(const Box& in, std::vector<Box>* out) const;
  };
  // Draws a frame over the last one that Draw drew, on a background of
  // `clear`: only the boxes of tiles whose drawing differs from the last
  // frame's are drawn again (the whole target after a resize, a change of
  // a texture's pixels, a Clear or Render in between, or in a frame that
  // copies its drawing into a texture). Changed() then holds boxes around
  // the pixels that changed.
  void Draw(const ImDrawData* data, uint32_t clear);
  const std::vector<Box>& Changed() const { return changed_; }
  const uint32_t* Pixels() const { return px_; }
  // Draws into memory of the caller's from now on (w × h pixels as Resize
  // set them, rows w pixels apart: a window surface), or into the raster's
  // own again with nullptr. Drawing starts afresh.
  void DrawInto(uint32_t* px);
  // Follows frames drawn elsewhere (by OpenGL) into a target of w × h
  // pixels that keeps what it was drawn: Changes gives the boxes of a frame
  // to draw again over the last one (the whole target after a change of
  // size or a Touch), by what Draw would draw again. With `moves`, rows of
  // a scrolling box are to be moved first, as Draw moves them (Shift says
  // which); without, nothing is.
  // A raster that tracks holds no pixels; it is not drawn with.
  void Track(int w, int h);
  const std::vector<Box>& Changes(const ImDrawData* data, uint32_t clear, bool moves = false);
  // The rows the last Changes asked to move: row y of In shows what row
  // y + By showed (By 0: none), where that row lies in In.
  struct Shift {
    Box In;
    int By = 0;
  };
  Shift Shifted() const { return shifted_; }
  // Textures the frames draw from changed: the next frame is drawn whole.
  void Touch() { texGen_++; }
  // The tracked target's own stencil callback, which does what StencilStep
  // does (its steps are part of what a frame draws).
  void TrackStencil(void (*step)(const ImDrawList*, const ImDrawCmd*)) { stencilStep_ = step; }
  // The target as RGBA bytes with opaque alpha, rows top first.
  std::vector<uint8_t> Rgba() const;

  // Draw-list callbacks for the stencil (see StencilCommand) and for a
  // backdrop copy (data: a CopyRequest that lives until the frame is drawn).
  static void StencilStep(const ImDrawList*, const ImDrawCmd* cmd);
  struct CopyRequest {
    int X = 0, Y = 0, W = 0, H = 0, ToX = 0, ToY = 0;  // device pixels, from the top left
    Texture* To = nullptr;
  };
  static void CopyStep(const ImDrawList*, const ImDrawCmd* cmd);
  // A callback that draws nothing and marks its command's clip rectangle
  // as a box whose drawing scrolls: what is drawn in it has moved up by
  // the offset the data holds (ScrollData, draw-list units). A frame drawn
  // over the last one moves the rows of the box that both frames share by
  // a copy inside the target and draws only the rest. Any drawing in the
  // box may move or not: what moved is told from what was drawn, the mark
  // only says by how much to look.
  static void ScrollStep(const ImDrawList*, const ImDrawCmd*) {}
  static void* ScrollData(double offsetY);
  // The rows the last Draw moved by a copy (0 when it moved none).
  int Moved() const { return moved_; }

 private:
  struct Scissor {
    int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;  // half-open
  };
  struct Vert {
    int64_t X = 0, Y = 0;  // 1/256 device pixel
    float R = 0, G = 0, B = 0, A = 0, U = 0, V = 0;
  };
  void DrawLists(const ImDrawData* data, std::span<const Box> limits);
  // A box DrawLists draws: its rows and columns in the draw lists' units,
  // a pixel wider each way (triangles wholly outside it are passed over
  // unprojected), and, in the command being drawn, its clip and the index
  // its drawing has reached.
  struct Limit {
    Box In;
    float Y0 = 0, Y1 = 0, X0 = 0, X1 = 0;
    Scissor Clip;
    bool On = false;
    unsigned Next = 0;
  };
  std::vector<Limit> limitsAt_;
  bool Signatures(const ImDrawData* data);
  bool Plan(uint32_t clear, bool comparable, bool moves, int* move);
  void Commit(bool comparable, uint32_t clear);
  // The largest scrolling box of a frame (device pixels, within its clip)
  // and its offset in 1/256 device pixels; On false when there is none.
  struct Scroller {
    Box In;
    int64_t Offset = 0;
    bool On = false;
  };
  Scroller FindScroller(const ImDrawData* data) const;
  // Whether the tile of band b and column t changed since the last frame;
  // when the scrolling box `follows` the last frame's, its rows moved by
  // `move` rows are told by their content.
  bool TileChanged(size_t b, int t, int move, bool follows) const;
  bool Covers(const ImDrawData* data) const;
  bool BlitMask(int x0, int x1, int y0, int y1, const Vert& pa, const Vert& pc, float ua, float uc, float va, float vc,
                const Texture* tex);
  template <bool Opaque, bool Test>
  void Blit(int x0, int x1, int y0, int y1, const uint32_t* from, int pitch, uint32_t R, uint32_t G, uint32_t B,
            uint32_t A);
  void DrawTriangle(const Vert& a, const Vert& b, const Vert& c, const Texture* tex);
  // The indices an upright quad (and the boxes drawn again over it) took,
  // or 0 when the six from idx are not one.
  unsigned DrawQuad(const ImDrawVert* v, const ImDrawIdx* idx, const ImDrawIdx* end, const Texture* tex);
  void Span(int y, int x0, int x1, const Texture* tex, float r, float g, float b, float a, float u, float v, float dr,
            float dg, float db, float da, float du, float dv);
  void SolidSpan(int y, int x0, int x1, uint32_t argb);
  Vert Project(const ImDrawVert& v) const;

  int w_ = 0, h_ = 0;
  std::vector<uint32_t> own_;
  uint32_t* px_ = nullptr;  // own_ or the caller's
  // What Draw compares from frame to frame, in drawing order:
  // a signature of the drawing that reaches each tile of kBand rows ×
  // kTile columns, band by band.
  static constexpr int kBand = 8, kTile = 32;
  int tiles_ = 0;  // tiles across
  std::vector<uint64_t> sig_, lastSig_;
  std::vector<Box> boxes_;
  // The scrolling box's signatures, in its content's bands of kBand rows
  // (rows counted from the content's top) × tiles of its columns: the
  // drawing that reaches them with its rows counted the same way.
  Scroller scroll_, lastScroll_;
  int64_t cbase_ = 0, lastCbase_ = 0;  // the first band
  int cbands_ = 0, lastCbands_ = 0, ctiles_ = 0, ctile0_ = 0;
  std::vector<uint64_t> csig_, lastCsig_;
  // Runs of kRun indices of a command as Signatures told them: by their
  // key (bytes, clip, texture, state), the values they mixed into tiles
  // (runMarks_) and into the content's tiles (runContent_, in order, at
  // the scrolling box's offset then), this frame's and the last one's, in
  // frames placed alike (runFrame_); and the values of the run being
  // told, by tile.
  static constexpr unsigned kRun = 192;
  struct RunAt {
    uint32_t First = 0, Count = 0;
    uint32_t ContentFirst = 0, ContentCount = 0;
    bool Content = false;
    int64_t Offset = 0;
  };
  uint64_t runFrame_ = 0;
  std::unordered_map<uint64_t, RunAt> runs_, lastRuns_;
  std::vector<std::pair<uint32_t, uint64_t>> runMarks_, lastRunMarks_, runContent_, lastRunContent_;
  std::vector<uint64_t> acc_;
  std::vector<uint32_t> accAt_, touched_;
  int moved_ = 0;
  Shift shifted_;
  void (*stencilStep_)(const ImDrawList*, const ImDrawCmd*) = StencilStep;
  bool drawn_ = false;  // the target holds the frame of the last Draw
  uint32_t lastClear_ = 0;
  uint64_t texGen_ = 0, drawnTexGen_ = 0;  // texture pixels changed
  std::vector<Box> changed_;
  std::vector<uint32_t> before_;
  std::vector<Box> watched_;
  std::vector<uint8_t> redrawn_;  // rows of a moved box drawn anew
  std::vector<uint8_t> stencil_;
  std::vector<std::unique_ptr<Texture>> textures_;
  // The state the stencil steps set, as OpenGL's.
  enum class StencilMode : uint8_t { Off, Write, Erase, Test };
  StencilMode mode_ = StencilMode::Off;
  uint8_t ref_ = 0;
  Scissor clip_;
  float offX_ = 0, offY_ = 0, scaleX_ = 1, scaleY_ = 1;
  ImVec2 clipScale_{1, 1};
  const ImDrawCmd* cmd_ = nullptr;
  static Raster* current_;
};

}  // namespace bexlune::ui::platform
