// Application start-up and exit.
#include "app/ParlivoxApp.h"

#include "app/ParlivoxFrm.h"

// Creates the main window on the heap, makes it the top window and shows it; returning true lets
// wxWidgets enter its event loop.
bool ParlivoxFrmApp::OnInit() {
  auto* frame = new ParlivoxFrm(nullptr, 1, wxS("Parlivox"), wxDefaultPosition, wxDefaultSize,
                                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
                                    wxRESIZE_BORDER);
  SetTopWindow(frame);
  frame->Show();
  return true;
}

int ParlivoxFrmApp::OnExit() { return 0; }
