// The floor of the start-up benchmark: a bare SDL + OpenGL window, linked
// to nothing else, that clears itself once, shows it and waits to be ended.

#include <GL/gl.h>
#include <SDL.h>

int main() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_Window* w = SDL_CreateWindow("Floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1120, 760,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
  if (w == nullptr) return 1;
  SDL_GLContext gl = SDL_GL_CreateContext(w);
  SDL_GL_MakeCurrent(w, gl);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  SDL_GL_SwapWindow(w);
  SDL_Event ev;
  while (SDL_WaitEvent(&ev)) {
    if (ev.type == SDL_QUIT) break;
    if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_EXPOSED) {
      glClear(GL_COLOR_BUFFER_BIT);
      SDL_GL_SwapWindow(w);
    }
  }
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(w);
  SDL_Quit();
  return 0;
}
