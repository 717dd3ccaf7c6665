#pragma once
// The seam through which tests answer the program's dialogs. While a
// responder is installed, ShowMessageDialog, BrowseForFolder and SelectFolder
// ask it and show nothing.

#include <deque>
#include <vector>

#include <QString>

#include "tarnwick/ui/dialogs.h"

namespace tarnwick {

class DialogResponder {
public:
    virtual ~DialogResponder() = default;
    virtual ModalResult messageDialog(const QString& text, MessageKind kind,
                                      MessageButtons buttons) = 0;
    virtual QString browseForFolder(const QString& instruction) = 0;
    virtual QString selectFolder(const QString& instruction, const QString& startFolder) = 0;
};

// Installs a responder for the whole process (GUI thread); nullptr removes it.
void setDialogResponder(DialogResponder* responder);
DialogResponder* dialogResponder();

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
    ScriptedDialogResponder();
    ~ScriptedDialogResponder() override;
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

} // namespace tarnwick
