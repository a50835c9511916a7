// Entry point of the parlivox executable.
#include "app/ParlivoxApp.h"

wxIMPLEMENT_APP(ParlivoxFrmApp);
