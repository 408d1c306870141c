;;; vesk-example-gui-test.el --- The example provider module  -*- lexical-binding: t -*-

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
;; examples/vesk_life_provider.c is a native module of its own: it
;; registers "life" through the host API handle, draws by staging
;; pixels, and turns clicks into custom events.  These tests drive it
;; through examples/vesk-life.el, as the README does.

;;; Code:

(require 'vesk-el-support)

;; The module is built beside vesk-core, in the build tree's examples/.
(add-to-list 'load-path (expand-file-name
                         "examples" (file-name-directory (getenv "VESK_MODULE_FILE"))))
(load (expand-file-name "../../examples/vesk-life.el"
                        (file-name-directory (or load-file-name buffer-file-name)))
      nil t)

(defconst vesk-example--alive '(40 200 120))
(defconst vesk-example--dead '(16 20 28))

(defun vesk-example--cell-pixel (surface col row cols rows)
  "The frame pixel (X . Y) at the centre of cell COL, ROW of SURFACE's
COLS x ROWS grid."
  (pcase-let ((`(,x ,y ,w ,h) (vesk-surface-geometry surface)))
    (cons (+ x (floor (* (+ col 0.5) w) cols))
          (+ y (floor (* (+ row 0.5) h) rows)))))

(defun vesk-example--near (seen colour)
  "Whether every (R G B) in SEEN is within 4 of COLOUR: the grid is
stretched with filtering, so a cell's centre may mix a little of its
neighbours."
  (cl-every (lambda (c) (cl-every (lambda (a b) (<= (abs (- a b)) 4)) c colour)) seen))

(defun vesk-example--expect-cells (surface cells colour)
  "Assert that each (COL ROW) of CELLS on SURFACE's 8x6 grid shows COLOUR."
  (let ((points (mapcar (lambda (c) (vesk-example--cell-pixel surface (car c) (cadr c) 8 6))
                        cells))
        seen)
    (vesk-gui--wait (lambda ()
                      (setq seen (vesk-gui--screen-colours points))
                      (vesk-example--near seen colour)))
    (should (equal (list seen (vesk-example--near seen colour)) (list seen t)))))

(ert-deftest vesk-example-life-registers-draws-and-steps ()
  "The module registers \"life\", its glider shows on screen and moves."
  (vesk-el--cleanly
    (should (vesk-life-register))
    (should (memq 'life (vesk-providers)))
    (let ((s (vesk-life "8x6")))
      (should (vesk-surface-live-p s))
      (vesk-el--settle)
      (should (equal (vesk-surface-geometry s) (vesk-el--text-area (selected-window))))
      (should (= (vesk-call s "population") 5))
      (vesk-example--expect-cells s '((1 0) (2 1) (0 2) (1 2) (2 2)) vesk-example--alive)
      (vesk-example--expect-cells s '((0 0) (2 0) (0 1) (1 1) (7 5)) vesk-example--dead)
      ;; Four generations move a glider one cell right and one down.
      (should (= (vesk-call s "step" 4) 4))
      (should (equal (vesk-call s "cells")
                     (let ((grid (make-string 48 0)))
                       (dolist (c '((2 1) (3 2) (1 3) (2 3) (3 3)) grid)
                         (aset grid (+ (car c) (* 8 (cadr c))) 1)))))
      (vesk-example--expect-cells s '((2 1) (3 2) (1 3) (2 3) (3 3)) vesk-example--alive)
      ;; The provider's own messages come back through vesk-call.
      (should-not (vesk-call s "step" -1))
      (should (equal vesk-last-error "step: N must be an integer 0..10000"))
      (should-not (vesk-call s "set" 8 0 t))
      (should (equal vesk-last-error "set: X Y ALIVE with 0 <= X < 8, 0 <= Y < 6"))
      (should-not (vesk-call s "fly"))
      (should (equal vesk-last-error "life does not know fly")))))

(defun vesk-example--toggle (events)
  "The first life-toggle event among EVENTS, or nil."
  (cl-find 'life-toggle events :key (lambda (e) (plist-get e :type))))

(ert-deftest vesk-example-life-click-toggles-a-cell ()
  "A click toggles the cell under it and comes back as a custom event."
  (vesk-el--cleanly
    (let* ((s (vesk-life "8x6"))
           (seen nil))
      (vesk-set-handler s (lambda (_s e) (push e seen)))
      (vesk-el--settle)
      (let ((origin (vesk-gui--frame-origin))
            (at (vesk-example--cell-pixel s 5 4 8 6)))
        (should (zerop (call-process "xdotool" nil nil nil "mousemove"
                                     (number-to-string (+ (car origin) (car at)))
                                     (number-to-string (+ (cdr origin) (cdr at)))
                                     "click" "1"))))
      (vesk-gui--wait (lambda () (vesk-example--toggle seen)))
      (let ((toggle (vesk-example--toggle seen)))
        (should toggle)
        (should (equal (list (plist-get toggle :x) (plist-get toggle :y) (plist-get toggle :alive))
                       '(5 4 t))))
      (should (= (vesk-call s "population") 6))
      (vesk-example--expect-cells s '((5 4)) vesk-example--alive))))

(provide 'vesk-example-gui-test)
;;; vesk-example-gui-test.el ends here
