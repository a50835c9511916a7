// The main window's network buttons: Connect, rename and the announced listening port.
#include "app/ParlivoxFrm.h"

void ParlivoxFrm::WxButton1Click1(wxCommandEvent&) {}
void ParlivoxFrm::UpdateNameButtonClick(wxCommandEvent&) {}
void ParlivoxFrm::UpdateClick(wxCommandEvent&) {}
