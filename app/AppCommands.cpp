#include "app/AppCommands.h"

#include <algorithm>

bool IsAppCommandId(int id) {
    return std::binary_search(kAppCommandIds.begin(), kAppCommandIds.end(), id);
}

void CommandDispatcher::SetStage(CommandStage stage, Handler handler) {
    stages_[static_cast<size_t>(stage)] = std::move(handler);
}

void CommandDispatcher::Deliver(CommandStage stage, int id) {
    if (tracer_) tracer_(stage, id);
    // A copy: a handler may replace the stage while it runs.
    Handler h = stages_[static_cast<size_t>(stage)];
    if (h) h(id);
}

void CommandDispatcher::SendToPane(int id) {
    inFlight_.push_back(id);
    Deliver(CommandStage::Pane, id);
    inFlight_.pop_back();
    // The pane's own table has no entry for these ids, so they go on to the
    // window that holds it.
    SendToMainWindow(id);
}

void CommandDispatcher::SendToMainWindow(int id) {
    inFlight_.push_back(id);
    Deliver(CommandStage::View, id);
    Deliver(CommandStage::Frame, id);
    inFlight_.pop_back();
}
