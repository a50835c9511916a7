// The application object: builds the main window at start.
#pragma once

#include <wx/app.h>

class ParlivoxFrmApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;
};
