#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// How the menu commands reach the main window: two flags that show its models and voice sheets,
// and three counters whose every change asks it for one action. Only a change of a counter
// matters, never its value; the starting 0 asks for nothing.
class MacNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the navigation.")
    Q_PROPERTY(bool models READ models WRITE setModels NOTIFY modelsChanged)
    Q_PROPERTY(bool voice READ voice WRITE setVoice NOTIFY voiceChanged)
    Q_PROPERTY(int newChatRequest READ newChatRequest NOTIFY newChatRequestChanged)
    Q_PROPERTY(int searchRequest READ searchRequest NOTIFY searchRequestChanged)
    Q_PROPERTY(int attachmentRequest READ attachmentRequest NOTIFY attachmentRequestChanged)

public:
    using QObject::QObject;

    [[nodiscard]] bool models() const { return models_; }
    [[nodiscard]] bool voice() const { return voice_; }
    [[nodiscard]] int newChatRequest() const { return newChatRequest_; }
    [[nodiscard]] int searchRequest() const { return searchRequest_; }
    [[nodiscard]] int attachmentRequest() const { return attachmentRequest_; }

    void setModels(bool shown);
    void setVoice(bool shown);
    Q_INVOKABLE void requestNewChat();
    Q_INVOKABLE void requestSearch();
    Q_INVOKABLE void requestAttachment();

signals:
    void modelsChanged();
    void voiceChanged();
    void newChatRequestChanged();
    void searchRequestChanged();
    void attachmentRequestChanged();

private:
    bool models_ = false;
    bool voice_ = false;
    int newChatRequest_ = 0;
    int searchRequest_ = 0;
    int attachmentRequest_ = 0;
};
