#pragma once
// Frames painted without a GPU: a Dear ImGui context whose draw lists the
// painter fills, and texture stand-ins. Shared by the frame benchmarks.

#include <imgui.h>

#include <cstdint>

#include "ui/platform/paint.h"

namespace bexlune::bench {

struct NoTextures : ui::platform::TextureSource {
  void* GlyphTexture() override { return reinterpret_cast<void*>(intptr_t(1)); }
  void* ShadowTexture(float, float, int* size, int* slice) override {
    *size = *slice = 0;
    return nullptr;
  }
};

// An ImGui context for a window of the given size, destroyed with it.
struct HeadlessImGui {
  HeadlessImGui(float width, float height) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<void*>(intptr_t(2)));
  }
  ~HeadlessImGui() { ImGui::DestroyContext(); }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  // Starts a frame with one full-window ImGui window to paint into.
  void Begin() {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
  }
  void End() {
    ImGui::End();
    ImGui::Render();
  }
};

}  // namespace bexlune::bench
