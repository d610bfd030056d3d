# The firmware images and the sources each one is built from. Both build trees read this
# list: the arm tree links each image for the board, the host tree builds it as a loadable
# module for the native engine.
#
# Every image gets the start-up module and the peripheral library on top of these.

tm4c_image(skewbank
    apps/skewbank/main.cpp
    apps/skewbank/pwm_bank.cpp
    board/pwm_bank.cpp
    board/adc_wheel.cpp)

tm4c_image(stridedrive
    apps/stridedrive/main.cpp
    apps/stridedrive/pwm_drive.cpp
    board/pwm_bank.cpp
    board/adc_wheel.cpp)
