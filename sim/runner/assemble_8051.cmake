# sim_assemble_8051(TARGET OUTPUT_DIR SOURCE_DIR NAME...): assemble each
# SOURCE_DIR/NAME.asm with SDCC's sdas8051 and link it with sdld into
# OUTPUT_DIR/NAME.ihx, built by the target TARGET (empty when the tools are
# missing). Used by the ucsim cross-check and the benchmark.
find_program(SDAS8051 sdas8051)
find_program(SDLD sdld)

function(sim_assemble_8051 target output_dir source_dir)
  set(outputs)
  if(SDAS8051 AND SDLD)
    file(MAKE_DIRECTORY ${output_dir})
    foreach(name ${ARGN})
      add_custom_command(OUTPUT ${output_dir}/${name}.ihx
        COMMAND ${SDAS8051} -plosgff -o ${output_dir}/${name}.rel ${source_dir}/${name}.asm
        COMMAND ${SDLD} -i ${output_dir}/${name}.ihx ${output_dir}/${name}.rel > /dev/null
        DEPENDS ${source_dir}/${name}.asm
        COMMENT "Assembling ${name}.asm")
      list(APPEND outputs ${output_dir}/${name}.ihx)
    endforeach()
  endif()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
