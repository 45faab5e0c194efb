// The start-up benchmark's second floor: a bare Dear ImGui window on SDL2 +
// OpenGL 3, as the program's windows are made, with a title, a line of text
// and a button drawn (so that the GL driver compiles what drawing needs),
// then idle until ended. Linked to nothing else.

#include <GL/gl.h>
#include <SDL.h>

#include "backends/imgui_impl_opengl3.h"
#include "backends/imgui_impl_sdl.h"
#include "imgui.h"

int main() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_Window* w = SDL_CreateWindow("Drawing floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1120, 760,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
  if (w == nullptr) return 1;
  SDL_GLContext gl = SDL_GL_CreateContext(w);
  SDL_GL_MakeCurrent(w, gl);
  ImGui::CreateContext();
  ImGui_ImplSDL2_InitForOpenGL(w, gl);
  ImGui_ImplOpenGL3_Init("#version 130");
  auto frame = [&] {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::Begin("Connections");
    ImGui::Text("Choose a connection");
    ImGui::Button("Connect");
    ImGui::End();
    ImGui::Render();
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(w);
  };
  frame();
  SDL_Event ev;
  while (SDL_WaitEvent(&ev)) {
    if (ev.type == SDL_QUIT) break;
    ImGui_ImplSDL2_ProcessEvent(&ev);
    if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_EXPOSED) frame();
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(w);
  SDL_Quit();
  return 0;
}
