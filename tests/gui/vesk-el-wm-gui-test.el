;;; vesk-el-wm-gui-test.el --- Surfaces under a window manager  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The vesk authors

;; This program is free software: you can redistribute it and/or modify
;; it under the terms of the GNU General Public License as published by
;; the Free Software Foundation, either version 3 of the License, or
;; (at your option) any later version.

;; This program is distributed in the hope that it will be useful,
;; but WITHOUT ANY WARRANTY; without even the implied warranty of
;; MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the
;; GNU General Public License for more details.

;; You should have received a copy of the GNU General Public License
;; along with this program.  If not, see <https://www.gnu.org/licenses/>.

;; SPDX-License-Identifier: GPL-3.0-or-later

;;; Commentary:
;; A small window manager runs on the test's display, so that frames are
;; iconified and shown again the way a desktop does it: a surface hides
;; with its frame and shows again with it, whoever asked.

;;; Code:

(require 'vesk-el-support)

(defun vesk-el-wm--running-p ()
  "Whether a window manager has announced itself on the display."
  (x-window-property "_NET_SUPPORTING_WM_CHECK" nil "WINDOW" 0 nil t))

(defun vesk-el-wm--activate (frame)
  "Have the window manager show FRAME and give it the focus, as a task bar does."
  (should (eql 0 (call-process "xdotool" nil nil nil "windowactivate"
                               (frame-parameter frame 'outer-window-id)))))

(ert-deftest vesk-el-wm-iconify-and-show ()
  "A surface hides with its iconified or invisible frame and shows again
when the frame does, whether Emacs or the window manager shows it."
  (let ((wm (start-process "vesk-el-wm" nil "openbox" "--sm-disable")))
    (unwind-protect
        (progn
          (should (vesk-gui--wait #'vesk-el-wm--running-p))
          (pcase-dolist (`(,hide ,state ,show)
                         `((iconify-frame icon ,#'vesk-el-wm--activate)
                           (iconify-frame icon make-frame-visible)
                           (make-frame-invisible nil make-frame-visible)))
            (ert-info ((format "%s, then %s" hide show))
              (vesk-el--cleanly
                (vesk-el--hide-and-show hide state show)))))
      (delete-process wm))))

(provide 'vesk-el-wm-gui-test)
;;; vesk-el-wm-gui-test.el ends here
