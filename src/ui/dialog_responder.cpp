#include "tarnwick/ui/dialog_responder.h"

namespace tarnwick {

namespace {
DialogResponder* installed = nullptr;
}

void setDialogResponder(DialogResponder* responder) {
    installed = responder;
}

DialogResponder* dialogResponder() {
    return installed;
}

ScriptedDialogResponder::ScriptedDialogResponder() : previous_(installed) {
    installed = this;
}

ScriptedDialogResponder::~ScriptedDialogResponder() {
    installed = previous_;
}

ModalResult ScriptedDialogResponder::messageDialog(const QString& text, MessageKind kind,
                                                   MessageButtons buttons) {
    requests_.push_back({DialogRequest::Type::Message, text, kind, buttons, {}});
    if (messageAnswers_.empty())
        return buttons == MessageButtons::YesNo ? ModalResult::No : ModalResult::Ok;
    const ModalResult answer = messageAnswers_.front();
    messageAnswers_.pop_front();
    return answer;
}

QString ScriptedDialogResponder::browseForFolder(const QString& instruction) {
    DialogRequest request;
    request.type = DialogRequest::Type::BrowseForFolder;
    request.text = instruction;
    requests_.push_back(request);
    return nextFolder();
}

QString ScriptedDialogResponder::selectFolder(const QString& instruction,
                                              const QString& startFolder) {
    DialogRequest request;
    request.type = DialogRequest::Type::SelectFolder;
    request.text = instruction;
    request.startFolder = startFolder;
    requests_.push_back(request);
    return nextFolder();
}

QString ScriptedDialogResponder::nextFolder() {
    if (folderAnswers_.empty())
        return {};
    QString folder = folderAnswers_.front();
    folderAnswers_.pop_front();
    return folder;
}

} // namespace tarnwick
