#pragma once
// Frames painted without a window or a GPU, for tests and benchmarks: a
// Dear ImGui context whose draw lists the painter fills, and texture
// stand-ins.

#include <imgui.h>

#include <cstdint>

#include "ui/platform/paint.h"

namespace bexlune::ui::platform {

struct NoTextures : TextureSource {
  void* GlyphTexture() override { return reinterpret_cast<void*>(intptr_t(1)); }
  void* ShadowTexture(float, float, int* size, int* slice) override {
    *size = *slice = 0;
    return nullptr;
  }
};

// An ImGui context for a window of the given size, destroyed with it.
class HeadlessImGui {
 public:
  HeadlessImGui(float width, float height) {
    // (CreateContext keeps another context current when there is one.)
    ImGuiContext* before = ImGui::GetCurrentContext();
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<void*>(intptr_t(2)));
    if (before) ImGui::SetCurrentContext(before);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(ctx_); }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  // Starts a frame (in this context) with one full-window ImGui window to
  // paint into.
  void Begin() {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##headless", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
  }
  void End() {
    ImGui::End();
    ImGui::Render();
  }

 private:
  ImGuiContext* ctx_ = nullptr;
};

}  // namespace bexlune::ui::platform
