;;; vesk-stress-random-gui-test.el --- Random values against live surfaces  -*- lexical-binding: t -*-

;;; Commentary:
;; The random calls of vesk-random-test.el in a GUI Emacs, where surfaces
;; exist: live ones of every provider kind ("pixels", "vesk-2d", the test
;; module's echo provider, a container with no operations) and destroyed
;; ones join the pool, so every provider method and every surface
;; function meets them with random arguments.

;;; Code:

(require 'vesk-gui-support)
(require 'vesk-random-test)
(require 'vesk-test-provider)

(defun vesk-stress-random-gui--surfaces ()
  "Live surfaces of each kind, placed and shown, and two destroyed ones."
  (let* ((live (delq nil (list (vesk--native-surface-create "pixels")
                               (vesk--native-surface-create "vesk-2d")
                               (vesk--native-surface-create "echo")
                               (vesk--native-surface-create "bare"))))
         (dead (list (vesk--native-surface-create "pixels")
                     (vesk--native-surface-create "vesk-2d"))))
    (should (= (length live) 4))
    (cl-loop for s in live for i from 0
             do (should (eq (vesk-gui--configure s (* 60 i) 20 50 40) t)))
    (mapc #'vesk--native-surface-destroy dead)
    (append live dead)))

(ert-deftest vesk-stress-random-gui-live-surfaces ()
  "Random calls against live and dead surfaces leave Emacs running."
  (vesk-test-provider-register-echo (vesk--native-abi-handle) "echo")
  (vesk-test-provider-register (vesk--native-abi-handle) "bare")
  (let ((surfaces (vesk-stress-random-gui--surfaces)))
    (unwind-protect
        (should (equal (vesk-random-test--run 500 surfaces) nil))
      (mapc #'vesk--native-surface-destroy surfaces)
      (garbage-collect))
    ;; Surfaces the random calls made are gone with the collection.
    (should (vesk-gui--wait (lambda () (garbage-collect) (zerop (vesk-gui--surface-windows)))
                            20))))

(provide 'vesk-stress-random-gui-test)
;;; vesk-stress-random-gui-test.el ends here
