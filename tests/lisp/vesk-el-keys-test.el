;;; vesk-el-keys-test.el --- Key events as Emacs keys, and keymap dispatch  -*- lexical-binding: t -*-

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
;; Key events as the module hands them over become Emacs keys and key
;; descriptions, and run the commands of `vesk-surface-keymap'; no frame
;; is needed, so the events are made here.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'vesk)

(defun vesk-el-keys-test--key (name char modifiers &optional type)
  "A key event of TYPE (default key-down) as the module hands it over."
  (append (list :type (or type 'key-down) :x 0.0 :y 0.0 :dx 0.0 :dy 0.0 :code 38
                :modifiers modifiers :phase 0 :clicks 0 :key-name name)
          (and char (list :char char))))

(ert-deftest vesk-el-keys-test-descriptions ()
  "Names, characters and modifier bits make the keys Emacs would read."
  (pcase-dolist (`(,name ,char ,modifiers ,description)
                 '(("x" ?x 2 "C-x")
                   ("Left" nil 4 "M-<left>")
                   ("A" ?A 1 "A")
                   ("A" ?A 3 "C-S-a")
                   ("A" ?A 5 "M-A")
                   ("exclam" ?! 3 "C-!")
                   ("space" ?\s 2 "C-SPC")
                   ("eacute" ?é 0 "é")
                   ("Return" nil 0 "RET")
                   ("Return" nil 2 "C-<return>")
                   ("BackSpace" nil 0 "DEL")
                   ("Tab" nil 0 "TAB")
                   ("ISO_Left_Tab" nil 1 "<backtab>")
                   ("Escape" nil 0 "ESC")
                   ("F5" nil 1 "S-<f5>")
                   ("Prior" nil 0 "<prior>")
                   ("KP_Add" ?+ 0 "+")
                   ("Control_L" nil 2 nil)
                   ("Shift_R" nil 1 nil)))
    (let ((event (vesk--with-description (vesk-el-keys-test--key name char modifiers))))
      (should (equal (list name modifiers (plist-get event :description))
                     (list name modifiers description)))))
  (should-not (vesk-key-event '(:type pointer-down :x 1.0 :y 1.0 :modifiers 0)))
  (should-not (plist-member (vesk--with-description '(:type wheel :modifiers 2))
                            :description)))

(ert-deftest vesk-el-keys-test-keymap-dispatch ()
  "Bound keys run their commands, prefixes wait for the next key, and
the rest reach the handler."
  (let* ((surface (make-symbol "surface"))
         (ran nil)
         (handed nil)
         (map (make-sparse-keymap))
         (handler (lambda (s e) (should (eq s surface))
                    (push (plist-get e :description) handed))))
    (define-key map (kbd "C-c z") (lambda () (interactive)
                                    (push (list 'prefix vesk-event-surface) ran)))
    (define-key map (kbd "M-<left>") (lambda () (interactive)
                                       (push (plist-get vesk-last-event :key-name) ran)))
    (define-key map (kbd "RET") (lambda () (interactive) (push last-command-event ran)))
    (with-temp-buffer
      (setq-local vesk-surface-keymap map)
      (dolist (key (list (vesk-el-keys-test--key "Left" nil 4)
                         (vesk-el-keys-test--key "Left" nil 4 'key-up)
                         (vesk-el-keys-test--key "c" ?c 2)
                         (vesk-el-keys-test--key "Control_L" nil 2)
                         (vesk-el-keys-test--key "z" ?z 0)
                         (vesk-el-keys-test--key "Return" nil 0)
                         (vesk-el-keys-test--key "q" ?q 0)
                         (vesk-el-keys-test--key "c" ?c 2)
                         (vesk-el-keys-test--key "x" ?x 0)))
        (vesk--hand-over surface handler key)))
    (should (equal (reverse ran) (list "Left" (list 'prefix surface) 'return)))
    ;; The key-up, the modifier key alone, the unbound q and the key that
    ;; ends an unbound prefix go to the handler.
    (should (equal (reverse handed) '("M-<left>" nil "q" "x")))
    ;; Without a keymap every key goes to the handler.
    (setq handed nil)
    (with-temp-buffer
      (vesk--hand-over surface handler (vesk-el-keys-test--key "Left" nil 4)))
    (should (equal handed '("M-<left>")))))

(ert-deftest vesk-el-keys-test-scale-of-dead-surfaces ()
  "A handle that is no live surface has no scale."
  (should-not (vesk-surface-scale nil)))

(provide 'vesk-el-keys-test)
;;; vesk-el-keys-test.el ends here
