#pragma once
// The main view. It shows one of three faces: the connection face (the
// connection information), the report face (the report preview) and the
// measurement face (the measuring monitor with its trend graphs). The
// contents of the faces are given by the pages that own them; until then a
// placeholder stands in.
#include <array>
#include <functional>
#include <vector>

#include <wx/scrolwin.h>

class CDormioDoc;

enum class ViewFace { Connection = 0, Report = 1, Measurement = 2 };

class ScrollPrintView : public wxScrolledWindow {
public:
    using CommandListener = std::function<void(int id)>;

    ScrollPrintView(wxWindow* parent, CDormioDoc* document);

    // The view's stage of the command routing: the face follows the step
    // commands, then the listeners of the face contents run.
    void OnCmdMsg(int id);
    void AddCommandListener(CommandListener listener);

    void SetFace(ViewFace face);
    ViewFace GetFace() const { return face_; }
    // Replaces a face's placeholder; the view owns the window from then on.
    void SetFaceWindow(ViewFace face, wxWindow* window);
    wxWindow* GetFaceWindow(ViewFace face) const { return faces_[static_cast<size_t>(face)]; }
    CDormioDoc* GetDocument() const { return document_; }

private:
    void LayoutFaces();

    CDormioDoc* document_;
    std::array<wxWindow*, 3> faces_{};
    ViewFace face_ = ViewFace::Connection;
    std::vector<CommandListener> listeners_;
};
