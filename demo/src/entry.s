# Entry point of the fixture images: returns TRUE and does nothing else.
  .text
  .globl start
start:
  mov $1, %eax
  ret
