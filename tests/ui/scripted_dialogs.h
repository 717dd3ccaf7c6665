// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Answers the program's dialogs from queues in tests and benchmarks, through
// the responder seam, and records every question asked.

#include <deque>
#include <vector>

#include <QString>

#include "tarnwick/ui/dialog_responder.h"

namespace tarnwick {

// One question a dialog helper was asked, with its texts exactly as given.
struct DialogRequest {
    enum class Type { Message, BrowseForFolder, SelectFolder };
    Type type = Type::Message;
    QString text; // message text or instruction
    MessageKind kind = MessageKind::Warning;
    MessageButtons buttons = MessageButtons::Ok;
    QString startFolder;
};

// Answers from queues and records every request. Installs itself for its
// lifetime. With an empty queue a message box answers as Esc would (No for
// Yes/No, OK for OK) and a picker answers with no folder.
class ScriptedDialogResponder : public DialogResponder {
public:
    ScriptedDialogResponder() : previous_(dialogResponder()) { setDialogResponder(this); }
    ~ScriptedDialogResponder() override { setDialogResponder(previous_); }
    ScriptedDialogResponder(const ScriptedDialogResponder&) = delete;
    ScriptedDialogResponder& operator=(const ScriptedDialogResponder&) = delete;

    void answerMessage(ModalResult result) { messageAnswers_.push_back(result); }
    // Answers either picker, in order.
    void answerFolder(const QString& folder) { folderAnswers_.push_back(folder); }

    const std::vector<DialogRequest>& requests() const { return requests_; }

    ModalResult messageDialog(const QString& text, MessageKind kind,
                              MessageButtons buttons) override;
    QString browseForFolder(const QString& instruction) override;
    QString selectFolder(const QString& instruction, const QString& startFolder) override;

private:
    QString nextFolder();

    DialogResponder* previous_;
    std::deque<ModalResult> messageAnswers_;
    std::deque<QString> folderAnswers_;
    std::vector<DialogRequest> requests_;
};

inline ModalResult ScriptedDialogResponder::messageDialog(const QString& text, MessageKind kind,
                                                          MessageButtons buttons) {
    requests_.push_back({DialogRequest::Type::Message, text, kind, buttons, {}});
    if (messageAnswers_.empty())
        return buttons == MessageButtons::YesNo ? ModalResult::No : ModalResult::Ok;
    const ModalResult answer = messageAnswers_.front();
    messageAnswers_.pop_front();
    return answer;
}

inline QString ScriptedDialogResponder::browseForFolder(const QString& instruction) {
    DialogRequest request;
    request.type = DialogRequest::Type::BrowseForFolder;
    request.text = instruction;
    requests_.push_back(request);
    return nextFolder();
}

inline QString ScriptedDialogResponder::selectFolder(const QString& instruction,
                                                     const QString& startFolder) {
    DialogRequest request;
    request.type = DialogRequest::Type::SelectFolder;
    request.text = instruction;
    request.startFolder = startFolder;
    requests_.push_back(request);
    return nextFolder();
}

inline QString ScriptedDialogResponder::nextFolder() {
    if (folderAnswers_.empty())
        return {};
    QString folder = folderAnswers_.front();
    folderAnswers_.pop_front();
    return folder;
}

} // namespace tarnwick
