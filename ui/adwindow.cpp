// Advertisement panel.
#include "ui/adwindow.h"

#include <wx/utils.h>

AdWindow::AdWindow(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style,
                   const wxString& name)
    : wxHtmlWindow(parent, id, position, size, style | wxHW_SCROLLBAR_NEVER, name) {
  SetBorders(0);
}

void AdWindow::LoadAd(const wxString&) {}

void AdWindow::OnLinkClicked(const wxHtmlLinkInfo& link) {
  if (link.GetHref().StartsWith(wxS("http://"))) {
    wxLaunchDefaultBrowser(link.GetHref());
    return;
  }
  wxHtmlWindow::OnLinkClicked(link);
}
