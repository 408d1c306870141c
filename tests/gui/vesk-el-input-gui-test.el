;;; vesk-el-input-gui-test.el --- Wheel places, entering, resizing and keys  -*- lexical-binding: t -*-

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
;; A frame surface driven by xdotool: the wheel reports where the pointer
;; is, the pointer entering and leaving makes events, moving the surface
;; to a new size makes one resize event, and keys arrive with their
;; names and Emacs descriptions and run the commands of a keymap.

;;; Code:

(require 'vesk-el-support)

(defvar vesk-el-input--seen nil "Events handed over so far, newest first.")

(defun vesk-el-input--record (_surface event)
  "Remember EVENT."
  (push event vesk-el-input--seen))

(defun vesk-el-input--of (type)
  "The events of TYPE seen so far, oldest first."
  (reverse (cl-remove-if-not (lambda (e) (eq (plist-get e :type) type))
                             vesk-el-input--seen)))

(defun vesk-el-input--await (type)
  "Wait for an event of TYPE; answer it."
  (should (vesk-gui--wait (lambda () (vesk-el-input--of type))))
  (car (last (vesk-el-input--of type))))

(defun vesk-el-input--xdotool (&rest args)
  "Run xdotool with ARGS."
  (should (zerop (apply #'call-process "xdotool" nil nil nil
                        (mapcar (lambda (a) (if (numberp a) (number-to-string a) a))
                                args)))))

(defun vesk-el-input--point-at (surface x y)
  "Move the pointer to X, Y pixels of SURFACE."
  (let ((origin (vesk-gui--frame-origin))
        (at (vesk-surface-geometry surface)))
    (vesk-el-input--xdotool "mousemove" (+ (car origin) (nth 0 at) x)
                            (+ (cdr origin) (nth 1 at) y))))

(defmacro vesk-el-input--with-surface (var &rest body)
  "Run BODY with VAR a green 200 x 120 frame surface at 40, 30."
  (declare (indent 1))
  `(vesk-el--cleanly
     (vesk-el-input--xdotool "mousemove" 0 0)
     (setq vesk-el-input--seen nil)
     (let ((,var (vesk-frame-surface "pixels" 40 30 200 120 :keys t
                                     :handler #'vesk-el-input--record)))
       (vesk-el--solid ,var vesk-el--green)
       (vesk-el--settle)
       ,@body)))

(ert-deftest vesk-el-input-wheel-has-the-pointer-place ()
  "A wheel step reports where the pointer is, in the surface and in the frame."
  (vesk-el-input--with-surface s
    (dolist (case '((50 60 "5" 0.0 -1.0) (120 20 "4" 0.0 1.0) (70 90 "7" 1.0 0.0)))
      (pcase-let ((`(,x ,y ,button ,dx ,dy) case))
        (setq vesk-el-input--seen nil)
        (vesk-el-input--point-at s x y)
        (vesk-el-input--xdotool "click" button)
        (let ((e (vesk-el-input--await 'wheel)))
          (should (equal (list (plist-get e :x) (plist-get e :y)
                               (plist-get e :frame-x) (plist-get e :frame-y)
                               (plist-get e :dx) (plist-get e :dy))
                         (list (float x) (float y) (float (+ 40 x)) (float (+ 30 y))
                               dx dy))))))))

(ert-deftest vesk-el-input-enter-then-leave ()
  "The pointer coming over the surface and going away makes enter and leave."
  (vesk-el-input--with-surface s
    (vesk-el-input--point-at s 20 30)
    (let ((enter (vesk-el-input--await 'pointer-enter)))
      (should (equal (list (plist-get enter :x) (plist-get enter :y)) '(20.0 30.0))))
    (vesk-el-input--point-at s 260 30)
    (vesk-el-input--await 'pointer-leave)
    (should (equal (mapcar (lambda (e) (plist-get e :type))
                           (cl-remove-if-not
                            (lambda (e) (memq (plist-get e :type)
                                              '(pointer-enter pointer-leave)))
                            (reverse vesk-el-input--seen)))
                   '(pointer-enter pointer-leave)))))

(ert-deftest vesk-el-input-resize-once-per-change ()
  "Placing the surface at a new size reports it once; a move alone does not."
  (vesk-el-input--with-surface s
    (should (equal (vesk-surface-scale s) 1.0))
    (let ((first (vesk-el-input--await 'resize)))
      (should (equal (list (plist-get first :width) (plist-get first :height)
                           (plist-get first :scale))
                     '(200.0 120.0 1.0))))
    (vesk-surface-move s 60 30 200 120)
    (vesk-surface-move s 60 30 150 90)
    (vesk-el--settle)
    (should (vesk-gui--wait (lambda () (= (length (vesk-el-input--of 'resize)) 2))))
    (should (equal (mapcar (lambda (e) (list (plist-get e :width) (plist-get e :height)))
                           (vesk-el-input--of 'resize))
                   '((200.0 120.0) (150.0 90.0))))))

(defconst vesk-el-input--keys
  '(("Escape" "Escape" "ESC")
    ("ctrl+x" "x" "C-x")
    ("alt+Left" "Left" "M-<left>")
    ("BackSpace" "BackSpace" "DEL")
    ("F5" "F5" "<f5>")
    ("shift+a" "A" "A")
    ("ctrl+shift+a" "A" "C-S-a")
    ("Return" "Return" "RET"))
  "Keys typed with xdotool, the name and the description they arrive with.")

(defun vesk-el-input--take-keys (s)
  "Click SURFACE S so that it takes the keyboard."
  (vesk-el-input--point-at s 100 60)
  (vesk-el-input--xdotool "click" "1")
  (vesk-el-input--await 'pointer-up))

(ert-deftest vesk-el-input-keys-have-names-and-descriptions ()
  "Keys arrive with their symbol's name and an Emacs key description."
  (vesk-el-input--with-surface s
    (dolist (case vesk-el-input--keys)
      (pcase-let ((`(,typed ,name ,description) case))
        ;; Escape gives the keyboard back: each key follows a click.
        (vesk-el-input--take-keys s)
        (setq vesk-el-input--seen nil)
        (vesk-el-input--xdotool "key" typed)
        (let ((down (vesk-el-input--await 'key-down)))
          (should (equal (list typed (plist-get down :key-name)
                               (plist-get down :description))
                         (list typed name description))))))))

(ert-deftest vesk-el-input-keymap-runs-commands ()
  "A key bound in the buffer's `vesk-surface-keymap' runs its command,
with the event at hand; unbound keys go to the handler."
  (vesk-el--cleanly
    (vesk-el-input--xdotool "mousemove" 0 0)
    (setq vesk-el-input--seen nil)
    (let* ((buffer (vesk-el--buffer "*vesk-el-keymap*" 3))
           (ran nil)
           (map (make-sparse-keymap))
           (_ (vesk-el--fresh-frame buffer))
           (s (progn
                (define-key map (kbd "C-c z")
                  (lambda () (interactive) (push (list 'prefix (current-buffer)) ran)))
                (define-key map (kbd "M-<left>")
                  (lambda () (interactive)
                    (push (list (plist-get vesk-last-event :key-name) (current-buffer))
                          ran)))
                (with-current-buffer buffer (setq-local vesk-surface-keymap map))
                (vesk-buffer-surface "pixels" :buffer buffer :keys t
                                     :handler #'vesk-el-input--record))))
      (vesk-el--solid s vesk-el--green)
      (vesk-el--settle)
      (vesk-el-input--take-keys s)
      (setq vesk-el-input--seen nil)
      (vesk-el-input--xdotool "key" "alt+Left" "ctrl+c" "z" "q")
      (should (vesk-gui--wait (lambda () (= (length ran) 2))))
      (should (equal (reverse ran) (list (list "Left" buffer) (list 'prefix buffer))))
      (let ((down (vesk-el-input--await 'key-down)))
        (should (equal (plist-get down :key-name) "q")))
      (should-not (cl-find "Left" (vesk-el-input--of 'key-down)
                           :key (lambda (e) (plist-get e :key-name)) :test #'equal)))))

(provide 'vesk-el-input-gui-test)
;;; vesk-el-input-gui-test.el ends here
