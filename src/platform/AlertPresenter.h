#pragma once

namespace lumora {

// Numbered alerts 100-115, shown one at a time by the main controller. Panels receive this
// by injection and never include the main controller.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Ignored while another alert is shown.
    virtual void showAlert(int code) = 0;
    virtual void closeAlert() = 0;
    virtual bool alertShown() const = 0;
};

}
