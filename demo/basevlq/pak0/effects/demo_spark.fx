// Sparks where a shot hits the wall.

effect effects/demo_spark
{
	size 32
	spawner "sparks"
	{
		count 8, 12
		life 0.3, 0.5
		material "textures/demo/arch"
	}
}
