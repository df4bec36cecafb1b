// Sparks where a shot hits the wall.

effect effects/demo_spark
{
	spawner "sparks"
	{
		count 8, 12
		sprite
		{
			duration 0.3, 0.5
			material "textures/demo/arch"
		}
	}
}
