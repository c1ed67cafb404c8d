// Application events that the runtime passes on to plugins.
//
// The program's application delegate derives from RuntimeAppDelegate; plugins
// that register as application delegates receive the events it forwards.
// Only the one event plugins need so far is carried: links to open.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <vector>

class ApplicationLifecycleDelegate {
public:
    virtual ~ApplicationLifecycleDelegate();
    // The system asks the program to open these URLs; true when handled.
    virtual bool handleOpen(const QList<QUrl>& urls) = 0;
};

class RuntimeAppDelegate : public QObject {
    Q_OBJECT
public:
    explicit RuntimeAppDelegate(QObject* parent = nullptr);
    ~RuntimeAppDelegate() override;

    // The application's delegate, while one exists.
    static RuntimeAppDelegate* current();

    void addApplicationLifecycleDelegate(ApplicationLifecycleDelegate* delegate);
    void removeApplicationLifecycleDelegate(ApplicationLifecycleDelegate* delegate);

    // Offers the URLs to the registered delegates in registration order until
    // one handles them; false when none did.
    bool openUrls(const QList<QUrl>& urls);

private:
    std::vector<ApplicationLifecycleDelegate*> delegates_;
};
