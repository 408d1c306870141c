;;; vesk-el-buffer-gui-test.el --- Buffer surfaces follow their windows  -*- lexical-binding: t -*-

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
;; A buffer surface over the text area of the window showing its buffer,
;; through splits, selection, resizes, buffer switches, window and frame
;; deletion, buffer kills and the end of Emacs.

;;; Code:

(require 'vesk-el-support)

(ert-deftest vesk-el-buffer-available ()
  "A GUI frame on X can have surfaces."
  (should (vesk-available-p))
  (should-not (vesk-unavailable-reason)))

(ert-deftest vesk-el-buffer-follows-windows ()
  "The surface stays over the text area of the window showing its buffer."
  (vesk-el--cleanly
    (let* ((buffer (vesk-el--buffer "*vesk-el-a*" 40))
           (other (vesk-el--buffer "*vesk-el-b*" 5))
           (s (progn (vesk-el--fresh-frame buffer)
                     (vesk-buffer-surface "pixels" :buffer buffer))))
      (should (vesk-surface-live-p s))
      (vesk-el--solid s vesk-el--red)
      (vesk-el--expect-over s (selected-window) vesk-el--red)
      ;; Split: both windows show the buffer; the surface stays over the
      ;; selected one, and moves when the other is selected.
      (let* ((left (selected-window))
             (right (split-window-right)))
        (vesk-el--expect-over s left vesk-el--red)
        (vesk-el--expect-emacs right)
        (select-window right)
        (vesk-el--expect-over s right vesk-el--red)
        (vesk-el--expect-emacs left)
        ;; Resize, then scroll.
        (window-resize right 10 t)
        (vesk-el--expect-over s right vesk-el--red)
        (scroll-up 2)
        (vesk-el--expect-over s right vesk-el--red)
        ;; The selected window changes buffer: the surface goes to the
        ;; other window still showing its buffer; then to none.
        (switch-to-buffer other)
        (vesk-el--expect-over s left vesk-el--red)
        (with-selected-window left (switch-to-buffer other))
        (vesk-el--settle)
        (should-not (vesk-surface-geometry s))
        (should-not (vesk-surface-window s))
        (vesk-el--expect-emacs left)
        (vesk-el--expect-emacs right)
        ;; Back in the left window; deleting it leaves the right one.
        (with-selected-window left (switch-to-buffer buffer))
        (vesk-el--expect-over s left vesk-el--red)
        (switch-to-buffer buffer)
        (vesk-el--expect-over s right vesk-el--red)
        (delete-window right)
        (vesk-el--expect-over s left vesk-el--red)
        ;; A header line shrinks the text area; the frame grows.
        (with-current-buffer buffer (setq header-line-format "head"))
        (vesk-el--expect-over s left vesk-el--red)
        (set-frame-size nil (+ (frame-pixel-width) 100) (frame-pixel-height) t)
        (vesk-el--expect-over s left vesk-el--red)
        (should (vesk-surface-live-p s))))))

(ert-deftest vesk-el-buffer-dies-with-buffer-and-frame ()
  "Killing its buffer or deleting its frame destroys the surface."
  (vesk-el--cleanly
    (let* ((buffer (vesk-el--buffer "*vesk-el-kill*" 5))
           (s (progn (vesk-el--fresh-frame buffer)
                     (vesk-buffer-surface "pixels" :buffer buffer))))
      (vesk-el--solid s vesk-el--red)
      (vesk-el--expect-over s (selected-window) vesk-el--red)
      (should (= (vesk-gui--surface-windows) 1))
      (kill-buffer buffer)
      (should-not (vesk-surface-live-p s))
      (should-not (vesk-surfaces))
      (should (vesk-gui--wait (lambda () (= (vesk-gui--surface-windows) 0))))
      ;; Hidden or not, a surface on a frame goes with it.
      (let* ((shown (vesk-el--buffer "*vesk-el-frame*" 5))
             (hidden (vesk-el--buffer "*vesk-el-hidden*" 5))
             (frame (make-frame '((width . 40) (height . 10))))
             (s1 (with-selected-frame frame
                   (switch-to-buffer shown)
                   (vesk-buffer-surface "pixels" :buffer shown)))
             (s2 (vesk-buffer-surface "pixels" :buffer hidden :frame frame)))
        (should (eq (vesk-surface-frame s1) frame))
        (should (eq (vesk-surface-frame s2) frame))
        (vesk-el--solid s1 vesk-el--green)
        (vesk-el--settle)
        (should (vesk-surface-geometry s1))
        (should-not (vesk-surface-geometry s2))
        (make-frame-invisible frame)
        (vesk-el--settle)
        (should-not (vesk-surface-geometry s1))
        (make-frame-visible frame)
        (vesk-el--settle)
        (should (vesk-surface-geometry s1))
        (delete-frame frame)
        (should-not (vesk-surface-live-p s1))
        (should-not (vesk-surface-live-p s2))
        (should (buffer-live-p shown))
        (should (vesk-gui--wait (lambda () (= (vesk-gui--surface-windows) 0))))))))

(ert-deftest vesk-el-buffer-cleanup-leaves-no-frame ()
  "A test that fails with a frame of its own leaves no frame to the next."
  (let ((frames (frame-list)))
    (should-error (vesk-el--cleanly
                    (with-selected-frame (make-frame '((width . 40) (height . 10)))
                      (vesk-buffer-surface "pixels" :buffer (vesk-el--buffer "*vesk-el-x*"))
                      (error "Failing"))))
    (should (equal (frame-list) frames))
    (should-not (vesk-surfaces))))

(ert-deftest vesk-el-buffer-shows-again-with-its-frame ()
  "A surface hidden with its frame shows again when the frame does."
  (vesk-el--cleanly
    (vesk-el--hide-and-show #'make-frame-invisible nil #'make-frame-visible)))

(ert-deftest vesk-el-buffer-frame-surface-and-calls ()
  "A frame surface sits where it is told, holes and all; calls answer
values, or nil with the reason, also once it is destroyed."
  (vesk-el--cleanly
    (vesk-el--fresh-frame (vesk-el--buffer "*vesk-el-free*" 3))
    (pcase-let* ((`(,x ,y) (vesk-el--text-area (selected-window)))
                 ;; Below the buffer's text, where Emacs draws only its background.
                 (x (+ x 20)) (y (+ y 100))
                 (s (vesk-frame-surface "pixels" x y 200 100 :holes '((10 10 20 20)))))
      (vesk-el--solid s vesk-el--red)
      (vesk-el--settle)
      (should (equal (vesk-surface-geometry s) (list x y 200 100)))
      (vesk-gui--expect-screen (list (cons (+ x 100) (+ y 50)) (cons (+ x 15) (+ y 15)))
                               (list vesk-el--red vesk-el--bg))
      (vesk-surface-move s (+ x 50) y 200 100)
      (vesk-el--settle)
      (vesk-gui--expect-screen (list (cons (+ x 40) (+ y 50)) (cons (+ x 200) (+ y 50)))
                               (list vesk-el--bg vesk-el--red))
      (should (= (length (vesk-grab s)) (* 200 100 4)))
      (should (> (vesk-surface-frames s) 0))
      (setq vesk-last-error nil)
      (should-not (vesk-call s 'no-such-method))
      (should (stringp vesk-last-error))
      (vesk-surface-destroy s)
      (should (vesk-surface-destroy s))
      (setq vesk-last-error nil)
      (should-not (vesk-call s 'present "" 0 0 1))
      (should (equal vesk-last-error "Surface is not live"))
      (should-not (vesk-invalidate s)))))

(defun vesk-el-buffer--said-hidden (make)
  "Call MAKE from a timer with the buffer *vesk-el-hidden* current; let the
command loop run.  Answer the surface MAKE answers and whether a message
said that it stays hidden."
  (let* ((start (with-current-buffer (messages-buffer) (point-max)))
         surface)
    (run-at-time 0 nil (lambda ()
                         (with-current-buffer "*vesk-el-hidden*"
                           (setq surface (funcall make)))))
    (should (vesk-gui--wait (lambda () surface)))
    (vesk-el--settle)
    (list surface
          (with-current-buffer (messages-buffer)
            (save-excursion
              (goto-char start)
              (re-search-forward "vesk: the surface over buffer \\*vesk-el-hidden\\* \
stays hidden until a window of frame .* shows that buffer" nil t))))))

(ert-deftest vesk-el-buffer-hidden-from-birth-says-so ()
  "A buffer surface that no window shows once its maker is done says so;
one whose buffer the maker shows, or one over a shown buffer, says nothing."
  (pcase-dolist (`(,name ,make ,says)
                 `((defaulted ,(lambda () (vesk-buffer-surface "pixels")) t)
                   (named ,(lambda () (vesk-buffer-surface "pixels" :buffer "*vesk-el-hidden*"))
                          t)
                   (shown-after ,(lambda ()
                                   (prog1 (vesk-buffer-surface "pixels")
                                     (switch-to-buffer "*vesk-el-hidden*")))
                                nil)
                   (shown ,(lambda ()
                             (vesk-buffer-surface "pixels" :buffer "*vesk-el-shown*"))
                          nil)))
    (vesk-el--cleanly
      (vesk-el--fresh-frame (vesk-el--buffer "*vesk-el-shown*" 3))
      (vesk-el--buffer "*vesk-el-hidden*" 3)
      (pcase-let ((`(,s ,said) (vesk-el-buffer--said-hidden make)))
        (should (vesk-surface-live-p s))
        (should (equal (list name (and said t)) (list name says)))
        ;; The surface shows once a window shows its buffer.
        (unless (eq name 'shown)
          (switch-to-buffer "*vesk-el-hidden*")
          (vesk-el--settle)
          (should (vesk-surface-geometry s)))))))

(ert-deftest vesk-el-buffer-kill-emacs ()
  "An Emacs that exits with live surfaces destroys them, closes the event
channel and exits cleanly."
  (let* ((report (make-temp-file "vesk-el-exit"))
         (status
          (call-process
           (expand-file-name invocation-name invocation-directory) nil nil nil
           "-Q" "-L" (file-name-directory (locate-library "vesk"))
           "-L" (file-name-directory (locate-library "vesk-core")) "--eval"
           (prin1-to-string
            `(run-with-timer
              0.5 nil
              (lambda ()
                (require 'vesk)
                (let ((s (vesk-buffer-surface "pixels" :handler #'ignore
                                              :continuous t))
                      (i (vesk-insert-surface "vesk-2d" 40 20)))
                  (redisplay t)
                  ;; Runs after vesk's own exit hook.
                  (add-hook 'kill-emacs-hook
                            (lambda ()
                              (write-region
                               (prin1-to-string
                                (list (vesk-surface-live-p s) (vesk-surface-live-p i)
                                      (vesk-surfaces)
                                      ;; Its own, not those of Emacs's
                                      ;; native compiler.
                                      (seq-filter
                                       (lambda (name) (string-prefix-p "vesk" name))
                                       (mapcar #'process-name (process-list)))))
                               nil ,report))
                            90)
                  (kill-emacs (if (and (vesk-surface-live-p s) (vesk-surface-live-p i)
                                       (vesk-surface-geometry s))
                                  0 3)))))))))
    (unwind-protect
        (progn
          (should (eql status 0))
          (should (equal (with-temp-buffer (insert-file-contents report) (buffer-string))
                         "(nil nil nil nil)")))
      (delete-file report))
    (should (= (vesk-gui--surface-windows) 0))))

(provide 'vesk-el-buffer-gui-test)
;;; vesk-el-buffer-gui-test.el ends here
