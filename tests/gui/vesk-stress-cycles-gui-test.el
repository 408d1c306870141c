;;; vesk-stress-cycles-gui-test.el --- Many surface lifetimes in a row  -*- lexical-binding: t -*-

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
;; 1000 surfaces made, shown, drawn and destroyed one after another, of
;; both built-in providers: resident memory must stay flat, and no
;; window or thread may be left behind.  A destroyed surface's record
;; (about 210 KB, most of it the event ring) lives until Emacs collects
;; its handle, so the run collects every 100 lifetimes, as Emacs would on
;; its own.

;;; Code:

(require 'vesk-gui-support)

(defconst vesk-stress-cycles--count 1000
  "Surface lifetimes in the run.")

(defconst vesk-stress-cycles--rss-growth-kb (* 48 1024)
  "Resident growth allowed from the warmed-up first 200 cycles to the end.
Measured here: under 3 MiB either way over 800 cycles.")

(defun vesk-stress-cycles--rss-kb ()
  "This process's resident set size in KiB, from /proc/self/status."
  (with-temp-buffer
    (insert-file-contents "/proc/self/status")
    (re-search-forward "^VmRSS:[ \t]+\\([0-9]+\\) kB")
    (string-to-number (match-string 1))))

(defun vesk-stress-cycles--one (i)
  "Make, show, draw and destroy surface number I; answer nil, or what failed.
No `should' here: ERT keeps the values each one saw, the handles among
them, which would keep every surface from being collected."
  (let* ((pixels (cl-evenp i))
         (s (vesk--native-surface-create (if pixels "pixels" "vesk-2d"))))
    (cond
     ((not (user-ptrp s)) (list i 'create))
     ((and pixels
           (not (equal (vesk--native-surface-call s 'present (make-string 256 (% i 256)) 8 8 1)
                       '(t . t))))
      (list i 'present))
     ((not (eq (vesk-gui--configure s (% i 200) 10 64 48) t)) (list i 'configure))
     ((and (zerop (% i 10))
           (/= (length (vesk--native-surface-grab-rgba s 16 16)) (* 16 16 4)))
      (list i 'grab))
     ((not (eq (vesk--native-surface-destroy s) t)) (list i 'destroy)))))

(ert-deftest vesk-stress-cycles-memory-stays-flat ()
  "Resident memory after 1000 surface lifetimes stays near where it was after 200."
  (let (warm failures)
    (dotimes (i vesk-stress-cycles--count)
      (let ((failure (vesk-stress-cycles--one i)))
        (when failure
          (push failure failures)))
      (when (= (% i 100) 99)
        (garbage-collect))
      (when (= i 199)
        (setq warm (vesk-stress-cycles--rss-kb))))
    (should (equal failures nil))
    (let ((end (vesk-stress-cycles--rss-kb)))
      (message "vesk-stress-cycles: VmRSS %d kB after 200 cycles, %d kB after %d (bound +%d kB)"
               warm end vesk-stress-cycles--count vesk-stress-cycles--rss-growth-kb)
      (should (< (- end warm) vesk-stress-cycles--rss-growth-kb)))
    (should (vesk-gui--wait (lambda () (zerop (vesk-gui--surface-windows)))))))

(provide 'vesk-stress-cycles-gui-test)
;;; vesk-stress-cycles-gui-test.el ends here
